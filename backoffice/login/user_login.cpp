/*
 * Logs a user in through a dialog, by PIN, by code and password, by fingerprint or by employee
 * card. The constructor builds the controls, hooks the fingerprint reader and opens the Staff
 * table; Prepare must run next, as it sets the mode, the card button and the default password.
 * Each route sets FLoginPressed and FIdentityVerified and then goes through CloseQuery, which asks
 * the data module's LoginUser. ShowLogin runs these steps in order and returns FLoginPressed,
 * which is still true at the end only after an accepted login.
 */
#include "backoffice/login/user_login.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>

#include "backoffice/cards/reader/ecard_reader.h"
#include "backoffice/common/app_common.h"
#include "backoffice/common/big_message.h"
#include "backoffice/data/data_messages.h"
#include "backoffice/data/data_module.h"
#include "engine/components/table/table.h"
#include "platform/dataset/dataset_text.h"
#include "platform/settings/registry.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

// Both directions go through wide text, so the form and the data module convert characters by the
// same rules.
QString Q(const AnsiString& Text) { return diridi::ToQString(diridi::ToWide(Text)); }
AnsiString A(const QString& Text) { return diridi::ToAnsi(diridi::FromQString(Text)); }

// The text of the registry's login default, upper-cased; "" without one.
AnsiString RegistryLoginDefault() {
  // A registry that cannot be opened or read counts as no default, so the dialog still opens, with
  // an empty password box.
  try {
    diridi::TRegistry Registry;
    if (!Registry.OpenKeyReadOnly("\\Software\\Pellmore\\Setup")) return AnsiString();
    return diridi::ToAnsi(diridi::UpperCase(diridi::ToWide(Registry.ReadString("Login"))));
  } catch (const std::exception&) {
    return AnsiString();
  }
}

void SetTextColor(QLabel* Label, const QColor& Color) {
  // The palette is copied and one role changed, so the label keeps its other colours.
  QPalette P = Label->palette();
  P.setColor(QPalette::WindowText, Color);
  Label->setPalette(P);
}

}  // namespace

TformUserLogin::TformUserLogin(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("formUserLogin"));
  setWindowTitle(QStringLiteral("Login"));
  // Only the title is asked for, not a close button; the user leaves through Cancel or Escape, and
  // both end in reject().
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);
  QPalette White = palette();
  White.setColor(QPalette::Window, Qt::white);
  setPalette(White);
  setAutoFillBackground(true);
  setFixedSize(360, 184);

  panelLeft = new QFrame(this);
  panelLeft->setObjectName(QStringLiteral("panelLeft"));
  // The panel is already 260 high although the form starts at 184, so it still fills the left side
  // when Prepare makes room for the card button.
  panelLeft->setGeometry(0, 0, 24, 260);
  QPalette Red = panelLeft->palette();
  Red.setColor(QPalette::Window, QColor(161, 38, 34));
  panelLeft->setPalette(Red);
  panelLeft->setAutoFillBackground(true);

  auto MakeLabel = [this](const char* Name, const QString& Text, QRect Where) {
    auto* L = new QLabel(Text, this);
    L->setObjectName(QString::fromLatin1(Name));
    L->setGeometry(Where);
    return L;
  };
  labInstructions = MakeLabel("labInstructions", QStringLiteral("Enter your login information to access this program."),
                              QRect(40, 8, 310, 40));
  labInstructions->setWordWrap(true);
  labUser = MakeLabel("labUser", QStringLiteral("User:"), QRect(40, 62, 80, 20));
  labPassword = MakeLabel("labPassword", QStringLiteral("Password:"), QRect(40, 94, 80, 20));
  labFingerprint = MakeLabel("labFingerprint", QString(), QRect(40, 120, 310, 20));
  Image2 = MakeLabel("Image2", QString(), QRect(310, 58, 40, 56));
  Image2->setScaledContents(true);
  Image2->hide();

  edUserCode = new QLineEdit(this);
  edUserCode->setObjectName(QStringLiteral("edUserCode"));
  edUserCode->setGeometry(125, 58, 175, 24);
  edUserCode->setMaxLength(10);
  edPassword = new QLineEdit(this);
  edPassword->setObjectName(QStringLiteral("edPassword"));
  edPassword->setGeometry(125, 90, 175, 24);
  edPassword->setEchoMode(QLineEdit::Password);
  edPassword->installEventFilter(this);

  btnLogin = new QPushButton(QStringLiteral("&Login"), this);
  btnLogin->setObjectName(QStringLiteral("btnLogin"));
  btnLogin->setGeometry(125, 146, 85, 28);
  btnLogin->setDefault(true);
  btnLogin->setEnabled(false);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(215, 146, 85, 28);

  btnEmployeeCard = new QPushButton(QStringLiteral("Employee Card"), this);
  btnEmployeeCard->setObjectName(QStringLiteral("btnEmployeeCard"));
  btnEmployeeCard->setGeometry(125, 190, 175, 56);
  btnEmployeeCard->hide();
  QObject::connect(btnEmployeeCard, &QPushButton::clicked, this, [this] { EmployeeCardClicked(); });

  // textEdited is raised by typing and not by setText, so the handler does not call itself. The
  // cursor is put back because setText moves it to the end, which would disturb typing in the
  // middle of a code.
  QObject::connect(edUserCode, &QLineEdit::textEdited, this, [this](const QString& Text) {
    if (Text != Text.toUpper()) {
      const int Cursor = edUserCode->cursorPosition();
      edUserCode->setText(Text.toUpper());
      edUserCode->setCursorPosition(Cursor);
    }
  });
  QObject::connect(edUserCode, &QLineEdit::textChanged, this, [this] { UpdateLoginButton(); });
  QObject::connect(edPassword, &QLineEdit::textChanged, this, [this] { UpdateLoginButton(); });
  // The verified flag is cleared here so that a pressed button is always judged by the password
  // box.
  QObject::connect(btnLogin, &QPushButton::clicked, this, [this] {
    FLoginPressed = true;
    FIdentityVerified = false;
    TryClose();
  });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

  diridi::TFingerprintReader& Reader = diridi::FingerprintReader();
  // The callbacks capture this form, while the reader lives on after it; the destructor must take
  // them away again.
  Reader.OnReaderConnect = [this](const std::string&) {
    labFingerprint->setText(QStringLiteral("Fingerprint scanning is active"));
  };
  Reader.OnReaderDisconnect = [this](const std::string&) {
    labFingerprint->setText(QStringLiteral("Fingerprint scanning is not active"));
  };
  Reader.OnComplete = [this](const std::string&, const diridi::TFingerprintBytes& Sample) { SampleArrived(Sample); };
  StartFingerprintCapture();

  tblStaff = std::make_unique<diridi::TDIRIDITable>(nullptr);
  tblStaff->SetSessionName(u"RemoteSession");
  tblStaff->SetDatabaseName(u"AppDatabase");
  tblStaff->SetTableName(u"Staff");
  tblStaff->Open();
}

TformUserLogin::~TformUserLogin() {
  diridi::TFingerprintReader& Reader = diridi::FingerprintReader();
  // An exception must not leave the destructor, and the callbacks below have to be cleared even
  // when stopping fails.
  try {
    Reader.StopCapture();
  } catch (...) {
    // A reader that fails to stop has nothing more to deliver to this form.
  }
  Reader.OnComplete = nullptr;
  Reader.OnReaderConnect = nullptr;
  Reader.OnReaderDisconnect = nullptr;
  try {
    tblStaff->Close();
  } catch (...) {
    // Closing at the end: the server may be gone.
  }
}

void TformUserLogin::Prepare(bool PinMode, bool SampleData) {
  // Hiding the code box is also what marks PIN mode: UpdateLoginButton and CloseQuery ask
  // edUserCode->isHidden() instead of keeping a flag. Showing it again would change how the
  // password is checked.
  if (PinMode) {
    labUser->hide();
    edUserCode->hide();
    labPassword->move(labPassword->x(), 62);
    edPassword->move(edPassword->x(), 58);
    labPassword->setText(QStringLiteral("Enter PIN:"));
    if (SampleData) labInstructions->setText(QStringLiteral("Sample data is being accessed.  Use PIN: 813"));
  }
  // A reader that is already open is used as it is; only otherwise, and with the option on, are
  // the settings taken and the reader opened.
  if (!CardReaderReady() && CardReaderEnabled()) {
    const TCardReaderSettings& Reader = CardReaderSettings();
    InitializeCardReader(Reader.DeviceName, Reader.EMVDeviceName, Reader.EMVCompatible);
  }
  if (CardReaderReady()) {
    // The card button reaches from 190 to 246, so the form needs 260 to show it; at 184 it would
    // lie below the edge.
    setFixedSize(width(), 260);
    btnEmployeeCard->show();
  } else {
    setFixedSize(width(), 184);
  }
  edPassword->setText(Q(RegistryLoginDefault()));
  // setText raises textChanged only when the text really changes, so an empty default would not
  // update the button by itself.
  UpdateLoginButton();
}

void TformUserLogin::EmployeeCardClicked() {
  edPassword->setFocus();
  // A successful read leaves its number in CardNumber(). It goes into the password box and then
  // the same way as a typed password, cleaning included.
  if (ReadCard(true)) {
    FLoginPressed = true;
    FIdentityVerified = false;
    edPassword->setText(Q(CardNumber()));
    TryClose();
  } else {
    ShowBigMessage(this, diridi::ToWide(CardReaderMessage()), 0);
  }
}

void TformUserLogin::UpdateLoginButton() {
  // isHidden() is true only after hide(), whereas isVisible() would be false for both boxes until
  // the form is shown.
  if (!edUserCode->isHidden()) {
    btnLogin->setEnabled(!edUserCode->text().isEmpty() && !edPassword->text().isEmpty());
  } else {
    btnLogin->setEnabled(!edPassword->text().isEmpty());
  }
}

bool TformUserLogin::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == edPassword && Event->type() == QEvent::KeyPress) {
    const QString Text = static_cast<QKeyEvent*>(Event)->text();
    // True means the key is consumed, so a reader typing ";813?" leaves 813 in the box. Only keys
    // are caught here; text set or pasted is dealt with in CleanPassword.
    if (Text == QLatin1String(";") || Text == QLatin1String("?")) return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

AnsiString TformUserLogin::CleanPassword(const AnsiString& Typed) {
  AnsiString Text = Typed;
  // With a ";" the text is cut before the filter, so the ";" itself uses up one of the 30 places.
  if (Text.find(';') != AnsiString::npos) Text = Text.substr(0, 30);
  // The empty check comes first because Text[0] is read after it. "8-1 3" becomes 813, "abc"
  // becomes empty, and "~Secret1" is kept whole.
  if (Text.empty() || Text[0] != '~') Text = DigitsOnly(Text, 0);
  return Text.substr(0, 30);
}

QString TformUserLogin::labInstructionsText() const { return labInstructions->text(); }

void TformUserLogin::PressLogin() { btnLogin->click(); }

// Cancel and Escape both come through here, so a cancelled dialog cannot report a login.
void TformUserLogin::reject() {
  FLoginPressed = false;
  FIdentityVerified = false;
  QDialog::reject();
}

void TformUserLogin::TryClose() {
  // On success FLoginPressed stays true, as ShowLogin returns it. The verified flag is dropped
  // either way, so it serves one attempt only.
  if (CloseQuery()) {
    accept();
  } else {
    FLoginPressed = false;
  }
  FIdentityVerified = false;
}

bool TformUserLogin::CloseQuery() {
  if (!FLoginPressed) return true;
  bool Allowed = false;
  if (DataModuleMain != nullptr) {
    try {
      if (FIdentityVerified) {
        // A matched finger has already told who the user is, so the code goes without a password.
        Allowed = DataModuleMain->LoginUser(A(edUserCode->text()), AnsiString(), false, true, true);
      } else {
        const AnsiString Password = CleanPassword(A(edPassword->text()));
        // Nothing is left to check, so LoginUser is not called, no refusal is shown and the dialog
        // simply stays open.
        if (Password.empty()) return false;
        Allowed = DataModuleMain->LoginUser(A(edUserCode->text()), Password, edUserCode->isHidden(), true);
      }
    } catch (const std::exception& E) {
      // After the message the attempt goes on as a refusal, with the instructions changed and the
      // capture started again.
      diridi::MessageDlg(diridi::ToWide(E.what()), diridi::mtError, {diridi::mbOK}, this);
      Allowed = false;
    }
  }
  if (Allowed) return true;
  labInstructions->setText(QString::fromLatin1(kAccessDeniedText));
  edPassword->selectAll();
  StartFingerprintCapture();
  return false;
}

void TformUserLogin::StartFingerprintCapture() {
  // Cleared first, so the flag is false when StartCapture throws as well as when it returns false.
  FFingerprintActive = false;
  try {
    FFingerprintActive = diridi::FingerprintReader().StartCapture();
  } catch (...) {
    // No reader or no driver: logins by PIN and password work as ever.
  }
}

void TformUserLogin::SampleArrived(const diridi::TFingerprintBytes& Sample) {
  if (!FFingerprintActive) return;
  diridi::TFingerprintReader& Reader = diridi::FingerprintReader();
  bool LoggedIn = false;
  try {
    const diridi::TFingerprintPicture Picture = Reader.SampleToPicture(Sample);
    if (Picture.Width > 0 && Picture.Height > 0 &&
        Picture.Pixels.size() >= static_cast<std::size_t>(Picture.Width) * static_cast<std::size_t>(Picture.Height)) {
      QImage Image(Picture.Width, Picture.Height, QImage::Format_Grayscale8);
      // Rows are copied one by one because QImage pads each scan line to a multiple of four bytes:
      // a width of 101 takes 104.
      for (int Y = 0; Y < Picture.Height; ++Y) {
        std::copy_n(Picture.Pixels.data() + static_cast<std::size_t>(Y) * static_cast<std::size_t>(Picture.Width),
                    Picture.Width, Image.scanLine(Y));
      }
      Image2->setPixmap(QPixmap::fromImage(Image));
    }

    diridi::TFingerprintBytes Features;
    // Any result but 0 counts as a poor sample. The capture is still running at this point, so it
    // is not started again.
    if (Reader.ExtractFeatures(Sample, 1, Features) != 0) {
      SetTextColor(labFingerprint, Qt::red);
      labFingerprint->setText(QStringLiteral("Quality of the fingerprint sample was poor. Try again."));
      return;
    }
    SetTextColor(labFingerprint, Qt::black);

    bool Matched = false;
    // The scan stops at the first match and leaves the table on that row. The code and "Last
    // Login" below are taken from the current row, so the table must not be moved in between.
    tblStaff->First();
    while (!tblStaff->Eof()) {
      const diridi::Variant Stored = tblStaff->FieldByName(u"Fingerprint Template")->Value();
      if (!Stored.IsClear()) {
        std::vector<diridi::Byte> Template = Stored.AsBytes();
        if (!Template.empty()) {
          Template.push_back(0);  // the stored form ends with a zero
          if (Reader.Verify(Features, Template)) {
            Matched = true;
            break;
          }
        }
      }
      tblStaff->Next();
    }

    if (!Matched) {
      QApplication::beep();
      labFingerprint->setText(QStringLiteral("Fingerprint not valid!"));
      if (DataModuleMain != nullptr) {
        DataModuleMain->WriteAuditRecord(atAccess, "", "", kFingerprintFailedAuditComment, "", "", diridi::Currency{});
      }
      StartFingerprintCapture();
      return;
    }

    // CloseQuery reads the user from this box, so it is filled first, even in PIN mode where it is
    // hidden.
    edUserCode->setText(diridi::ToQString(tblStaff->FieldByName(u"Code")->AsString()));
    edPassword->clear();
    labFingerprint->setText(QStringLiteral("Verified fingerprint."));
    FLoginPressed = true;
    FIdentityVerified = true;
    // CloseQuery is called directly instead of TryClose, because the time has to be written after
    // the login is granted and before the dialog closes.
    if (!CloseQuery()) {
      FLoginPressed = false;
      FIdentityVerified = false;
      return;
    }
    FIdentityVerified = false;
    // Set before the row is edited, so the handler below can tell a failed time stamp from a
    // failed login.
    LoggedIn = true;
    // The user is in: note when.
    tblStaff->Edit();
    tblStaff->FieldByName(u"Last Login")->SetAsDateTime(GetServerDateTime());
    tblStaff->Post();
    accept();
  } catch (const std::exception& E) {
    // A failure between Edit and Post would leave the row in edit state, so the change is given up
    // first.
    if (tblStaff->State() == diridi::dsEdit) {
      try {
        tblStaff->Cancel();
      } catch (...) {
        // The message below is what the user needs.
      }
    }
    diridi::MessageDlg(diridi::ToWide(E.what()), diridi::mtError, {diridi::mbOK}, this);
    FIdentityVerified = false;
    // A login already accepted stands; a failed "Last Login" does not undo it.
    if (LoggedIn) accept();
  }
}

bool ShowLogin(QWidget* Owner, bool PinMode) {
  const QStringList Arguments = QCoreApplication::arguments();
  // The first argument is the program itself, so "sample" is looked for in the second, in any case
  // of letters.
  const bool Sample = Arguments.size() >= 2 && Arguments[1].toLower() == QLatin1String("sample");
  TformUserLogin Form(Owner);
  Form.Prepare(PinMode, Sample);
  // A program run unattended (end-to-end tests) shows no dialog: the login
  // is noted in the transcript and its default button taken at once, so a
  // pre-filled password logs in and none leaves the dialog cancelled.
  if (diridi::AppendToMessageTranscript(diridi::FromQString(Form.windowTitle()),
                                        diridi::FromQString(Form.labInstructionsText()))) {
    // The click runs the login at once and without exec(). If it is refused or the button is
    // disabled, LoginPressed is false.
    Form.PressLogin();
    return Form.LoginPressed();
  }
  Form.exec();
  return Form.LoginPressed();
}

}  // namespace backoffice
