/*
 * Turns codes and names into the texts of the audit trail and of the data module's error messages.
 * The functions hold no state. AuditErrorPrefix supplies the start of the audit write error, and
 * TableEditActionWord the verb in both messages about records taken or changed by another user.
 */
#include "backoffice/data/data_messages.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

AnsiString AuditTypeText(Integer AuditType) {
  // The audit type is the index, so the order here must follow the type values, and the last name
  // must belong to atDiscard, the upper bound checked below.
  static const char* const kNames[] = {"Change", "Delete", "Access", "Override", "Void", "Discard"};
  if (AuditType < 0 || AuditType > atDiscard) return "Unknown";
  return kNames[AuditType];
}

AnsiString AuditDescription(const AnsiString& Comment) { return "Program: Office\r\n" + Comment; }

bool AuditTypeKeepsAmount(Integer AuditType) {
  // Every other value, including one outside the known types, answers false.
  return AuditType == atDelete || AuditType == atVoid || AuditType == atDiscard;
}

AnsiString LoginAuditComment(const AnsiString& UserCode, const AnsiString& UserName) {
  return "User: " + UserCode + "- " + UserName + " logged in.";
}

AnsiString DataConnectionErrorMessage(const AnsiString& ServerName) {
  return "Data connection error: \n" + ServerName + "\nCheck database server log for more information.";
}

AnsiString TableOpenErrorMessage(const AnsiString& TableName) {
  return "Database error when attempting to open " + TableName + " table.";
}

AnsiString InstallerErrorMessage(const AnsiString& LauncherError) {
  return "A newer version of this software is available to be automatically installed, \r\n"
         "but the installation (Setuply.exe) program could not be run.\r\n(" +
         LauncherError + ")\r\n\r\nThis program will continue to run now without updating.";
}

AnsiString AuditErrorPrefix(Integer ErrorCode) {
  // An unlisted code gives no prefix, so the audit write error then begins directly with "Could
  // not write"; with 9729 it begins "Duplicate Key: Could not write".
  switch (ErrorCode) {
    case 8961: return "Header Corrupt: ";
    case 8962: return "File Corrupt: ";
    case 8965: return "Index Corrupt: ";
    case 9218: return "Write Error: ";
    case 9729: return "Duplicate Key: ";
    default: return "";
  }
}

AnsiString AuditWriteErrorMessage(Integer ErrorCode) {
  return AuditErrorPrefix(ErrorCode) + "Could not write to audit file. \n\nUse Database Maintenance to repair your data.";
}

AnsiString TableEditActionWord(Integer Action) {
  if (Action == 1) return "edit";
  if (Action == 2) return "delete";
  // Keeps the sentence readable for an action other than 1 or 2.
  return "do something with";
}

AnsiString RecordInUseMessage(Integer Action, const AnsiString& ItemName) {
  // Action 2 with the item "customer" gives "The customer you are trying to delete is currently in
  // use by another user." and two carriage returns.
  return "The " + ItemName + " you are trying to " + TableEditActionWord(Action) + " is currently in use by another user.\r\r";
}

AnsiString RecordChangedMessage(Integer Action, const AnsiString& ItemName) {
  return "The " + ItemName + " you are trying to " + TableEditActionWord(Action) +
         " was deleted (or changed) by another user.";
}

}  // namespace backoffice
