/*
 * Turns help requests into commands for one replaceable launcher, which by default opens the help
 * file on the desktop. A request enters through the manager, which asks its viewers in order of
 * registration and lets the first that accepts build the command. Viewers hold a pointer back to
 * the manager and read the current help file through it, so a request can be answered only while a
 * viewer is attached and that file is a ".chm".
 */
#include "backoffice/help/help_viewer.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <algorithm>

#include "engine/foundation/os/path_mapping.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

namespace {

std::unique_ptr<THelpLauncher>& ProgramLauncher() {
  // Created at first use and handed out by reference, so that SetHelpLauncher can replace the
  // object held here.
  static std::unique_ptr<THelpLauncher> L = std::make_unique<THelpLauncher>();
  return L;
}

}  // namespace

THelpLauncher::~THelpLauncher() = default;

void THelpLauncher::Launch(const THtmlHelpCommand& Command) {
  if (Command.Command == HH_CLOSE_ALL || Command.File.empty()) return;
  // Without "::" the search gives npos and substr keeps the whole name;
  // "Help\PLMP.chm::/intro.htm" becomes "Help\PLMP.chm".
  const AnsiString File = Command.File.substr(0, Command.File.find("::"));
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(diridi::EnginePathToOSPath(File))));
}

THelpLauncher& HelpLauncher() { return *ProgramLauncher(); }

// The previous launcher is destroyed here, so a reference obtained earlier from HelpLauncher()
// must not be used afterwards.
void SetHelpLauncher(std::unique_ptr<THelpLauncher> Launcher) {
  ProgramLauncher() = Launcher ? std::move(Launcher) : std::make_unique<THelpLauncher>();
}

// Only the file name is lowered before comparing, so Extension must be given in lower case and
// with its dot.
bool HasHelpExtension(const AnsiString& FileName, const char* Extension) {
  const std::size_t Dot = FileName.rfind('.');
  const std::size_t Separator = FileName.find_last_of("\\/");
  // A dot before the last separator belongs to a folder: in "C:\Help.old\readme" the dot is at 7
  // and the separator at 11, so there is no extension.
  if (Dot == AnsiString::npos || (Separator != AnsiString::npos && Dot < Separator)) return false;
  AnsiString Ext = FileName.substr(Dot);
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF,
  // which bytes above 127 can be in a signed char.
  std::transform(Ext.begin(), Ext.end(), Ext.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Ext == Extension;
}

// The HTML help viewer.

AnsiString THTMLHelpViewer::CurrentHelpFile() const {
  // A detached viewer gets an empty name, which has no extension, so it declines every request.
  return FHelpManager != nullptr ? FHelpManager->HelpFile() : AnsiString();
}

bool THTMLHelpViewer::ForChm() const { return HasHelpExtension(CurrentHelpFile(), ".chm"); }

Integer THTMLHelpViewer::UnderstandsKeyword(const AnsiString&) const { return ForChm() ? 1 : 0; }
bool THTMLHelpViewer::UnderstandsTopic(const AnsiString&) const { return ForChm(); }
bool THTMLHelpViewer::UnderstandsContext(Integer, const AnsiString&) const { return ForChm(); }
bool THTMLHelpViewer::CanShowTableOfContents() const { return ForChm(); }

std::vector<AnsiString> THTMLHelpViewer::GetHelpStrings(const AnsiString& HelpString) const {
  if (!ForChm()) return {};
  return {HelpString};
}

void THTMLHelpViewer::ShowHelp(const AnsiString& HelpString) {
  THtmlHelpCommand C;
  C.Command = HH_KEYWORD_LOOKUP;
  C.File = CurrentHelpFile();
  C.Keyword = HelpString;
  C.IndexOnFail = true;
  HelpLauncher().Launch(C);
}

void THTMLHelpViewer::ShowTableOfContents() { HelpLauncher().Launch({HH_DISPLAY_TOC, CurrentHelpFile()}); }

void THTMLHelpViewer::DisplayHelpByContext(Integer ContextID, const AnsiString& HelpFileName) {
  THtmlHelpCommand C;
  C.Command = HH_HELP_CONTEXT;
  C.File = HelpFileName;
  C.Context = ContextID;
  HelpLauncher().Launch(C);
}

void THTMLHelpViewer::DisplayTopic(const AnsiString& Topic) {
  AnsiString File = CurrentHelpFile();
  // Both "intro.htm" and "/intro.htm" end up as "::/intro.htm" after the file name.
  if (!Topic.empty()) File += Topic[0] == '/' ? "::" + Topic : "::/" + Topic;
  HelpLauncher().Launch({HH_DISPLAY_TOPIC, File});
}

void THTMLHelpViewer::SoftShutDown() { HelpLauncher().Launch({HH_CLOSE_ALL, AnsiString()}); }

// The close command goes out first, then the viewer detaches; SoftShutDown alone leaves it
// attached and able to answer.
void THTMLHelpViewer::ShutDown() {
  SoftShutDown();
  FHelpManager = nullptr;
}

// The WinHelp tester.

bool TWinHelpMakeBehave::CanShowALink(const AnsiString&, const AnsiString& FileName) const {
  return HasHelpExtension(FileName, ".hlp");
}
bool TWinHelpMakeBehave::CanShowTopic(const AnsiString&, const AnsiString& FileName) const {
  return HasHelpExtension(FileName, ".hlp");
}
bool TWinHelpMakeBehave::CanShowContext(Integer, const AnsiString& FileName) const {
  return HasHelpExtension(FileName, ".hlp");
}

// The help manager.

// Detaches the viewers without a command: at the process's end the help
// windows are the desktop's own.
THelpManager::~THelpManager() {
  for (THTMLHelpViewer* V : FViewers) V->FHelpManager = nullptr;
}

void THelpManager::RegisterViewer(THTMLHelpViewer& Viewer) {
  Viewer.FHelpManager = this;
  Viewer.NotifyID(FNextID++);
  FViewers.push_back(&Viewer);
}

void THelpManager::UnregisterViewer(THTMLHelpViewer& Viewer) {
  // Removes every entry for this viewer; one that is not in the list leaves the list unchanged.
  FViewers.erase(std::remove(FViewers.begin(), FViewers.end(), &Viewer), FViewers.end());
  Viewer.FHelpManager = nullptr;
}

bool THelpManager::HelpContext(Integer ContextID) {
  for (THTMLHelpViewer* V : FViewers) {
    // The same file is used for the question and the display, so the viewer opens the file it was
    // asked about.
    if (V->UnderstandsContext(ContextID, FHelpFile)) {
      V->DisplayHelpByContext(ContextID, FHelpFile);
      return true;
    }
  }
  return false;
}

bool THelpManager::HelpKeyword(const AnsiString& Keyword) {
  for (THTMLHelpViewer* V : FViewers) {
    if (V->UnderstandsKeyword(Keyword) > 0) {
      V->ShowHelp(Keyword);
      return true;
    }
  }
  return false;
}

bool THelpManager::HelpTopic(const AnsiString& Topic) {
  for (THTMLHelpViewer* V : FViewers) {
    if (V->UnderstandsTopic(Topic)) {
      V->DisplayTopic(Topic);
      return true;
    }
  }
  return false;
}

bool THelpManager::ShowTableOfContents() {
  for (THTMLHelpViewer* V : FViewers) {
    if (V->CanShowTableOfContents()) {
      V->ShowTableOfContents();
      return true;
    }
  }
  return false;
}

void THelpManager::ShutDown() {
  // Each viewer clears only its own pointer and leaves FViewers alone, so the loop stays valid;
  // later requests return false until a viewer is registered again.
  for (THTMLHelpViewer* V : FViewers) V->ShutDown();
  FViewers.clear();
}

THelpManager& HelpManager() {
  // Must be declared before Manager: statics are destroyed in reverse order, and the manager's
  // destructor still writes to its registered viewers.
  static THTMLHelpViewer Viewer;
  static THelpManager Manager;
  // The comma expression makes registration part of a static's initialization, so it runs once,
  // however often this is called.
  static const bool Registered = (Manager.RegisterViewer(Viewer), true);
  (void)Registered;
  return Manager;
}

}  // namespace backoffice
