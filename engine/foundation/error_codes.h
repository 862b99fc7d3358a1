// The engine's numbered error codes.
//
// Every failure of the engine is one of these 16-bit codes, raised through
// TDIRIDIErrorContext::RaiseError as an EDIRIDIEngineError. Each code with a
// symbolic name is listed here; the message text of every code (named or
// not) lives in error_texts.cpp. A few codes have a text but no symbolic
// name (10243, 11299 to 11307, 11315); callers use their numbers, and
// TranslateErrorConstant names them with the empty text.
//
// Plain constants; usable from any thread.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// Zero stands apart from the other codes, which start at 8705. The values rise down the list
// without a repeat, so a new code belongs at its numeric place, where a clash with a neighbour
// shows at once. As inline constexpr objects they can be included in many source files without
// duplicate definitions and still serve as case labels.
inline constexpr Word DIRIDI_NONE = 0;
inline constexpr Word DIRIDI_BOF = 8705;
inline constexpr Word DIRIDI_EOF = 8706;
// 8707 has no name here. Gaps like this run through the whole list, so code must not count from
// one constant to the next or loop over a range and expect each number to be named.
inline constexpr Word DIRIDI_KEYORRECDELETED = 8708;
inline constexpr Word DIRIDI_NOCURRREC = 8709;
inline constexpr Word DIRIDI_RECNOTFOUND = 8710;
inline constexpr Word DIRIDI_ENDOFBLOB = 8711;
inline constexpr Word DIRIDI_HEADERCORRUPT = 8961;
inline constexpr Word DIRIDI_FILECORRUPT = 8962;
inline constexpr Word DIRIDI_MEMOCORRUPT = 8963;
inline constexpr Word DIRIDI_INDEXCORRUPT = 8965;
inline constexpr Word DIRIDI_READERR = 9217;
inline constexpr Word DIRIDI_WRITEERR = 9218;
inline constexpr Word DIRIDI_RECTOOBIG = 9477;
inline constexpr Word DIRIDI_TABLEFULL = 9479;
inline constexpr Word DIRIDI_DATABASEFULL = 9480;
inline constexpr Word DIRIDI_INTERNALLIMIT = 9482;
inline constexpr Word DIRIDI_INDEXLIMIT = 9487;
inline constexpr Word DIRIDI_FLDLIMIT = 9492;
inline constexpr Word DIRIDI_OPENBLOBLIMIT = 9494;
inline constexpr Word DIRIDI_BLOBLIMIT = 9498;
inline constexpr Word DIRIDI_KEYVIOL = 9729;
inline constexpr Word DIRIDI_MINVALERR = 9730;
inline constexpr Word DIRIDI_MAXVALERR = 9731;
inline constexpr Word DIRIDI_REQDERR = 9732;
inline constexpr Word DIRIDI_OUTOFRANGE = 9985;
inline constexpr Word DIRIDI_PRIMARYKEYREDEFINE = 9993;
inline constexpr Word DIRIDI_INVALIDBLOBOFFSET = 9998;
inline constexpr Word DIRIDI_INVALIDFLDTYPE = 10000;
inline constexpr Word DIRIDI_INVALIDVCHKSTRUCT = 10006;
inline constexpr Word DIRIDI_INDEXNAMEREQUIRED = 10010;
inline constexpr Word DIRIDI_INVALIDPASSWORD = 10015;
inline constexpr Word DIRIDI_INVALIDINDEXNAME = 10022;
inline constexpr Word DIRIDI_INVALIDIDXDESC = 10023;
inline constexpr Word DIRIDI_INVALIDKEY = 10026;
inline constexpr Word DIRIDI_INDEXEXISTS = 10027;
inline constexpr Word DIRIDI_INVALIDBLOBLEN = 10029;
inline constexpr Word DIRIDI_INVALIDBLOBHANDLE = 10030;
inline constexpr Word DIRIDI_TABLEOPEN = 10031;
inline constexpr Word DIRIDI_INVALIDFIELDNAME = 10038;
inline constexpr Word DIRIDI_NOSUCHFILTER = 10050;
inline constexpr Word DIRIDI_INVALIDFILTER = 10051;
// From here to 10230 the numbers are consecutive and come in pairs: an odd number for a LOCK name
// and the next even number for its UNLOCK name, such as 10225 and 10226.
inline constexpr Word DIRIDI_LOCKREADLOCK = 10221;
inline constexpr Word DIRIDI_LOCKREADUNLOCK = 10222;
inline constexpr Word DIRIDI_LOCKWRITELOCK = 10223;
inline constexpr Word DIRIDI_LOCKWRITEUNLOCK = 10224;
inline constexpr Word DIRIDI_READLOCK = 10225;
inline constexpr Word DIRIDI_READUNLOCK = 10226;
inline constexpr Word DIRIDI_WRITELOCK = 10227;
inline constexpr Word DIRIDI_WRITEUNLOCK = 10228;
inline constexpr Word DIRIDI_TRANSLOCK = 10229;
inline constexpr Word DIRIDI_TRANSUNLOCK = 10230;
inline constexpr Word DIRIDI_LOCKED = 10241;
inline constexpr Word DIRIDI_UNLOCKFAILED = 10242;
// The number right after DIRIDI_UNLOCKFAILED, 10243, looks free in this list but is taken by a
// text without a name.
inline constexpr Word DIRIDI_NEEDEXCLACCESS = 10253;
inline constexpr Word DIRIDI_RECLOCKFAILED = 10258;
inline constexpr Word DIRIDI_NOTSUFFTABLERIGHTS = 10498;
inline constexpr Word DIRIDI_NOTABLOB = 10753;
// These are the engine's own numbers, not errno values: ENOENT is 2 on POSIX systems, while this
// code is 11010. An errno must be mapped case by case before it is compared with them.
inline constexpr Word DIRIDI_OSENOENT = 11010;
inline constexpr Word DIRIDI_OSEMFILE = 11012;
inline constexpr Word DIRIDI_OSEACCES = 11013;
inline constexpr Word DIRIDI_OSEBADF = 11014;
inline constexpr Word DIRIDI_OSENOMEM = 11016;
inline constexpr Word DIRIDI_OSENODEV = 11023;
inline constexpr Word DIRIDI_OSENOTSAM = 11025;
inline constexpr Word DIRIDI_OSUNKNOWN = 11047;
inline constexpr Word DIRIDI_REMOTECOMMLOST = 11276;
inline constexpr Word DIRIDI_REMOTEENCRYPTREQ = 11277;
inline constexpr Word DIRIDI_REMOTEUNKNOWN = 11279;
inline constexpr Word DIRIDI_REMOTECONNECT = 11280;
inline constexpr Word DIRIDI_REMOTENOLOGIN = 11281;
inline constexpr Word DIRIDI_REMOTEMAXCONNECT = 11282;
inline constexpr Word DIRIDI_REMOTEADDRESSBLOCK = 11283;
inline constexpr Word DIRIDI_REMOTECALLBACK = 11284;
inline constexpr Word DIRIDI_REMOTECALLBACKERR = 11285;
inline constexpr Word DIRIDI_REMOTEVERSION = 11286;
inline constexpr Word DIRIDI_REMOTEINVLOGIN = 11287;
inline constexpr Word DIRIDI_REMOTENOTAUTH = 11288;
inline constexpr Word DIRIDI_REMOTENOTADMIN = 11289;
// The nine codes from here to 11298 form three groups of three, for USER, DB and DBUSER, each in
// the order INV, NO, DUP. The same kind of failure is therefore 3 apart between groups: 11290,
// 11293 and 11296.
inline constexpr Word DIRIDI_REMOTEINVUSER = 11290;
inline constexpr Word DIRIDI_REMOTENOUSER = 11291;
inline constexpr Word DIRIDI_REMOTEDUPUSER = 11292;
inline constexpr Word DIRIDI_REMOTEINVDB = 11293;
inline constexpr Word DIRIDI_REMOTENODB = 11294;
inline constexpr Word DIRIDI_REMOTEDUPDB = 11295;
inline constexpr Word DIRIDI_REMOTEINVDBUSER = 11296;
inline constexpr Word DIRIDI_REMOTENODBUSER = 11297;
inline constexpr Word DIRIDI_REMOTEDUPDBUSER = 11298;
// The jump from 11298 to 11308 skips nine numbers that are in use without a name, so they must not
// be given to new codes.
inline constexpr Word DIRIDI_REMOTEINVREQUEST = 11308;
inline constexpr Word DIRIDI_IMPORTERROR = 11309;
inline constexpr Word DIRIDI_EXPORTERROR = 11310;
inline constexpr Word DIRIDI_LOADSTREAMERROR = 11312;
inline constexpr Word DIRIDI_SAVESTREAMERROR = 11313;
// The next number, 11315, is also taken by a text without a name.
inline constexpr Word DIRIDI_TRIGGERERROR = 11314;
inline constexpr Word DIRIDI_SQLPARSE = 11949;
inline constexpr Word DIRIDI_SQLEXEC = 11950;
inline constexpr Word DIRIDI_OLDVERSION = 12035;
inline constexpr Word DIRIDI_BADSIGNATURE = 12036;
inline constexpr Word DIRIDI_SEARCHCOLREQD = 12292;
inline constexpr Word DIRIDI_TABLEEXISTS = 13060;
inline constexpr Word DIRIDI_COMPRESS = 15001;
inline constexpr Word DIRIDI_UNCOMPRESS = 15002;
// The largest code in the list, well inside the 65535 that a 16-bit Word can hold.
inline constexpr Word DIRIDI_CANNOTLOADLDDRV = 15878;

}  // namespace diridi
