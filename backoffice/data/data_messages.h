// The data module's texts: its messages (connection, tables, the update
// installer, the audit file, records in use), the audit types and the audit
// row's description and login comments.
//
// Audit types 0 to 5 are "Change", "Delete", "Access", "Override", "Void"
// and "Discard"; any other value is written "Unknown". An audit row's
// description is "Program: Office", CR LF and the comment.
//
// Pure functions.
#pragma once

#include "engine/foundation/base_types.h"

namespace backoffice {

enum TAuditType : diridi::Integer { atChange, atDelete, atAccess, atOverride, atVoid, atDiscard };

diridi::AnsiString AuditTypeText(diridi::Integer AuditType);
diridi::AnsiString AuditDescription(const diridi::AnsiString& Comment);
// Whether a row of this type keeps an amount ("Delete", "Void", "Discard").
bool AuditTypeKeepsAmount(diridi::Integer AuditType);

diridi::AnsiString LoginAuditComment(const diridi::AnsiString& UserCode, const diridi::AnsiString& UserName);
// The typed password is never written: the row says only that one was refused.
inline constexpr const char* kAccessDeniedAuditComment = "Access denied using password ********";
inline constexpr const char* kFingerprintFailedAuditComment = "Fingerprint login attempt failed.";

inline constexpr const char* kSessionNotDisabledWarning = "WARNING: sesAppSession is not DISABLED! Contact support.";
// ServerName: the server's name, or the message of the failed search.
diridi::AnsiString DataConnectionErrorMessage(const diridi::AnsiString& ServerName);
// TableName: "ProgramOptions", "Audit", or "" when the databases failed.
diridi::AnsiString TableOpenErrorMessage(const diridi::AnsiString& TableName);
diridi::AnsiString InstallerErrorMessage(const diridi::AnsiString& LauncherError);

// Prefix of the audit message by engine error code ("Header Corrupt: " ...).
diridi::AnsiString AuditErrorPrefix(diridi::Integer ErrorCode);
diridi::AnsiString AuditWriteErrorMessage(diridi::Integer ErrorCode);

// "edit" for 1, "delete" for 2, "do something with" otherwise.
diridi::AnsiString TableEditActionWord(diridi::Integer Action);
// Engine error 10258: the record is locked by another user.
diridi::AnsiString RecordInUseMessage(diridi::Integer Action, const diridi::AnsiString& ItemName);
// Engine error 8708: the record was deleted or changed meanwhile.
diridi::AnsiString RecordChangedMessage(diridi::Integer Action, const diridi::AnsiString& ItemName);

inline constexpr diridi::Integer kErrorRecordLocked = 10258;
inline constexpr diridi::Integer kErrorRecordChanged = 8708;

}  // namespace backoffice
