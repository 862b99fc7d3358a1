// posserver's setup commands: databases, users, passwords and rights of a
// configuration whose server is not running, changed through the engine's
// own administration (its checks and errors).
//
// Each command checks what it was given before it changes anything, and a
// command of several changes (add-user) undoes those it made when a later
// one fails: it does all it was asked, or nothing. Each prints what it did
// on Out, one line per change; failures raise (the caller reports them).
#pragma once

#include <iosfwd>
#include <string>

#include "apps/posserver/command_line.h"

namespace posserver {

// The rights set of a RIGHTS text ("all", or a comma list of names); False
// when a name is unknown or the text is empty.
bool ParseRights(const std::string& Text, int& Rights);
// "all", "none", or the names of the rights set, comma-separated.
std::string RightsText(int Rights);

// Runs the setup command of Command (add-database, add-user, set-password,
// remove-user, grant, revoke).
int RunSetupCommand(const TCommandLine& Command, std::ostream& Out, std::ostream& Err);

}  // namespace posserver
