// The request codes of the remote protocol, and their names.
//
// Every request message carries one of these codes (message_header.h); the
// values that follow each code are fixed by the operation that sends it.
// TranslateRequestConstant names a code for trace records and the server
// log. REQUEST_MODIFYUSERPASSWORD has no name there: traces and logs have
// always shown it empty, and tools that read them may rely on that.
//
// Constants only; any thread may call TranslateRequestConstant.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// Gives each operation of the remote protocol a fixed number, which travels as the code of a
// request message so that the receiver knows which values to unpack. A sender sets it through
// SetRequestCode before BeginPack, EndPack and SendReceive on the channel. A reply uses the same
// code field for its result, where 0 means no error, so a number has its meaning here only in a
// message that is a request. Both ends must hold the same numbers: renumbering one would make a
// peer built with the old value take the request for another operation.
inline constexpr Word REQUEST_CONNECTPARAMS = 0;
// A ping can arrive in the same socket read as the message before it. With a request of 64 bytes
// and a ping of 32, the channel reads 96, takes 64 for the request and keeps 32 in its read-ahead
// buffer, where the next ReceiveMessage starts.
inline constexpr Word REQUEST_PING = 1;
// Built in the channel's Answer(), not in Request(): SendReceive sends the bytes of Request()
// again after HandleReconnect, and packing this code there would overwrite them.
inline constexpr Word REQUEST_RECONNECT = 10;
inline constexpr Word REQUEST_LOGIN = 20;
inline constexpr Word REQUEST_LOGOUT = 30;
inline constexpr Word REQUEST_SESSIONPARAMS = 40;
// Sits between two tens, as 131 to 133 and 451 do, so the codes around it keep their numbers.
inline constexpr Word REQUEST_DELALLMEMTABLES = 41;
inline constexpr Word REQUEST_GETTABLENAMES = 50;
inline constexpr Word REQUEST_OPENDATADIR = 60;
inline constexpr Word REQUEST_CLOSEDATADIR = 70;
inline constexpr Word REQUEST_ADDPASSWORD = 80;
inline constexpr Word REQUEST_DELPASSWORD = 90;
inline constexpr Word REQUEST_DELALLPASSWORDS = 100;
inline constexpr Word REQUEST_STARTTRANS = 110;
inline constexpr Word REQUEST_COMMITTRANS = 120;
inline constexpr Word REQUEST_ROLLBACKTRANS = 130;
inline constexpr Word REQUEST_BACKUP = 131;
inline constexpr Word REQUEST_BACKUPINFO = 132;
inline constexpr Word REQUEST_RESTORE = 133;
inline constexpr Word REQUEST_CREATECURSOR = 140;
inline constexpr Word REQUEST_OPENCURSOR = 150;
inline constexpr Word REQUEST_CLOSECURSOR = 160;
inline constexpr Word REQUEST_FREECURSOR = 170;
inline constexpr Word REQUEST_SETINDEXNAME = 180;
inline constexpr Word REQUEST_SETTOBEGIN = 190;
inline constexpr Word REQUEST_SETTOEND = 200;
inline constexpr Word REQUEST_SETTORECNO = 210;
inline constexpr Word REQUEST_SETTOCURSOR = 220;
inline constexpr Word REQUEST_GETCURRECORD = 230;
inline constexpr Word REQUEST_CLONECURRECORD = 240;
inline constexpr Word REQUEST_GETNEXTRECORD = 250;
inline constexpr Word REQUEST_GETPRIORRECORD = 260;
inline constexpr Word REQUEST_APPENDRECORD = 270;
inline constexpr Word REQUEST_MODIFYRECORD = 280;
inline constexpr Word REQUEST_DELETERECORD = 290;
inline constexpr Word REQUEST_CANCELRECORD = 300;
inline constexpr Word REQUEST_FLUSHBUFFERS = 310;
inline constexpr Word REQUEST_FLUSHOSBUFFERS = 320;
inline constexpr Word REQUEST_REFRESH = 330;
inline constexpr Word REQUEST_SETTOBOOKMARK = 340;
inline constexpr Word REQUEST_FIND = 350;
inline constexpr Word REQUEST_LOCATE = 360;
inline constexpr Word REQUEST_SETRANGE = 370;
inline constexpr Word REQUEST_RESETRANGE = 380;
inline constexpr Word REQUEST_LOCKTABLE = 390;
inline constexpr Word REQUEST_UNLOCKTABLE = 400;
inline constexpr Word REQUEST_UNLOCKRECORD = 410;
inline constexpr Word REQUEST_LOCKSEMAPHORE = 420;
inline constexpr Word REQUEST_UNLOCKSEMAPHORE = 430;
inline constexpr Word REQUEST_GETDATAHEADER = 440;
inline constexpr Word REQUEST_TABLEEXISTS = 450;
inline constexpr Word REQUEST_TABLESIZE = 451;
inline constexpr Word REQUEST_CREATETABLE = 470;
inline constexpr Word REQUEST_ALTERTABLE = 480;
inline constexpr Word REQUEST_REPAIRTABLE = 490;
inline constexpr Word REQUEST_UPGRADETABLE = 500;
inline constexpr Word REQUEST_EMPTYTABLE = 510;
inline constexpr Word REQUEST_DELETETABLE = 520;
inline constexpr Word REQUEST_RENAMETABLE = 530;
inline constexpr Word REQUEST_OPTIMIZETABLE = 540;
inline constexpr Word REQUEST_COPYTABLE = 550;
inline constexpr Word REQUEST_IMPORTTABLE = 560;
inline constexpr Word REQUEST_EXPORTTABLE = 570;
inline constexpr Word REQUEST_LOADFROMSTREAM = 580;
inline constexpr Word REQUEST_SAVETOSTREAM = 590;
// Peers from version 4.25 are also told whether to send data-lost callbacks. Receive answers only
// table password and procedure progress callbacks by itself; other types return to the caller,
// which has to answer them and receive again before it has the reply.
inline constexpr Word REQUEST_ADDPRIMARYINDEX = 600;
inline constexpr Word REQUEST_ADDSECONDARYINDEX = 610;
inline constexpr Word REQUEST_DELETEINDEX = 620;
inline constexpr Word REQUEST_DELETEALLINDEXES = 630;
inline constexpr Word REQUEST_OPENBLOB = 640;
inline constexpr Word REQUEST_FREEBLOB = 650;
inline constexpr Word REQUEST_FREEALLBLOBS = 660;
inline constexpr Word REQUEST_GETBLOB = 670;
// Large requests leave in pieces of at most 65,536 bytes. If the socket takes each piece whole, a
// message of 200,000 bytes goes out as three full pieces and one of 3,392, and with the default
// progress step of 5 the owner sees 0, 32, 65, 98 and 100 percent.
inline constexpr Word REQUEST_PUTBLOB = 680;
inline constexpr Word REQUEST_TRUNCATEBLOB = 690;
inline constexpr Word REQUEST_GETBLOBSIZE = 700;
inline constexpr Word REQUEST_TEXTINDEXPARAMS = 710;
// The layout depends on the peer's version: before 4.11 a zero byte stands between UseExisting and
// CalculateCosts. Leaving it out for an older server, or sending it to a newer one, shifts every
// value behind it.
inline constexpr Word REQUEST_ADDEXPRFILTER = 720;
inline constexpr Word REQUEST_ADDCALLBACKFILTER = 730;
inline constexpr Word REQUEST_DROPFILTER = 740;
// The answer carries the time the filter's bitmap took only between peers of version 4.06 or
// later, so test the version before unpacking it.
inline constexpr Word REQUEST_ACTIVATEFILTER = 750;
inline constexpr Word REQUEST_DEACTIVATEFILTER = 760;
inline constexpr Word REQUEST_GETFILTEROPTIMIZELEVEL = 770;
// Sent in the middle of an exchange, while the reply to the original request is still awaited.
// BeginAnswer sets it on the Answer() message, which leaves Request() packed and RequestSentWhole
// unchanged.
inline constexpr Word REQUEST_CALLBACKRESPONSE = 780;
inline constexpr Word REQUEST_CREATESTMT = 790;
inline constexpr Word REQUEST_PREPARESTMT = 800;
// SendReceive sends its request a second time after a failed first try, even when the first copy
// had gone out whole and only the reply was lost. RequestSentWhole speaks for the last send alone,
// since each send of Request() resets it.
inline constexpr Word REQUEST_EXECUTESTMT = 810;
inline constexpr Word REQUEST_FREESTMT = 820;
inline constexpr Word REQUEST_SAVERESULT = 830;
inline constexpr Word REQUEST_MODIFYUSERPASSWORD = 840;
inline constexpr Word REQUEST_GETUSERNAMES = 850;
inline constexpr Word REQUEST_ADDUSER = 860;
inline constexpr Word REQUEST_MODIFYUSER = 870;
inline constexpr Word REQUEST_DELETEUSER = 880;
inline constexpr Word REQUEST_GETUSER = 890;
inline constexpr Word REQUEST_GETDBNAMES = 900;
// From 900 to 991 each procedure code is the matching database code plus one: 910 adds a database
// and 911 a procedure. A range test over these numbers therefore catches both kinds.
inline constexpr Word REQUEST_GETPROCNAMES = 901;
inline constexpr Word REQUEST_ADDDB = 910;
inline constexpr Word REQUEST_ADDPROC = 911;
inline constexpr Word REQUEST_MODIFYDB = 920;
inline constexpr Word REQUEST_MODIFYPROC = 921;
inline constexpr Word REQUEST_DELETEDB = 930;
inline constexpr Word REQUEST_DELETEPROC = 931;
inline constexpr Word REQUEST_GETDB = 940;
inline constexpr Word REQUEST_GETPROC = 941;
inline constexpr Word REQUEST_GETDBUSERNAMES = 950;
inline constexpr Word REQUEST_GETPROCUSERNAMES = 951;
inline constexpr Word REQUEST_ADDDBUSER = 960;
inline constexpr Word REQUEST_ADDPROCUSER = 961;
inline constexpr Word REQUEST_MODIFYDBUSER = 970;
inline constexpr Word REQUEST_MODIFYPROCUSER = 971;
inline constexpr Word REQUEST_DELETEDBUSER = 980;
inline constexpr Word REQUEST_DELETEPROCUSER = 981;
inline constexpr Word REQUEST_GETDBUSER = 990;
inline constexpr Word REQUEST_GETPROCUSER = 991;
inline constexpr Word REQUEST_GETEVENTNAMES = 1000;
inline constexpr Word REQUEST_ADDEVENT = 1010;
inline constexpr Word REQUEST_MODIFYEVENT = 1020;
inline constexpr Word REQUEST_DELETEEVENT = 1030;
inline constexpr Word REQUEST_GETEVENT = 1040;
inline constexpr Word REQUEST_MODIFYCONFIG = 1050;
inline constexpr Word REQUEST_GETCONFIG = 1060;
inline constexpr Word REQUEST_GETLOGCOUNT = 1070;
inline constexpr Word REQUEST_GETLOGRECORD = 1080;
inline constexpr Word REQUEST_GETSERVERNAME = 1090;
inline constexpr Word REQUEST_GETSERVERDESC = 1100;
inline constexpr Word REQUEST_STARTSERVER = 1110;
inline constexpr Word REQUEST_STOPSERVER = 1120;
inline constexpr Word REQUEST_GETUPTIME = 1130;
inline constexpr Word REQUEST_GETMEMORYUSAGE = 1140;
inline constexpr Word REQUEST_GETMAINPORT = 1150;
inline constexpr Word REQUEST_GETADMINPORT = 1160;
inline constexpr Word REQUEST_GETMAINADDRESS = 1170;
inline constexpr Word REQUEST_GETMAINTHREADCACHESIZE = 1171;
inline constexpr Word REQUEST_GETADMINADDRESS = 1180;
inline constexpr Word REQUEST_GETADMINTHREADCACHESIZE = 1181;
inline constexpr Word REQUEST_GETSESSIONS = 1190;
inline constexpr Word REQUEST_GETCONNECTEDSESSIONS = 1200;
inline constexpr Word REQUEST_GETSESSIONINFO = 1210;
inline constexpr Word REQUEST_DISCONNECTSESSION = 1220;
inline constexpr Word REQUEST_REMOVESESSION = 1230;
inline constexpr Word REQUEST_GETDATETIME = 1240;
inline constexpr Word REQUEST_GETUTCDATETIME = 1250;
inline constexpr Word REQUEST_PROCEDURE = 1251;
// A block reply of 20,480 bytes that has already arrived is taken by one read of up to 65,536
// bytes straight into the reply's buffer, so ReceivePieces finds nothing left to fetch.
inline constexpr Word REQUEST_READNEXTRECORDBLOCK = 1270;
inline constexpr Word REQUEST_READPRIORRECORDBLOCK = 1280;
inline constexpr Word REQUEST_READFIRSTRECORDBLOCK = 1290;
inline constexpr Word REQUEST_READLASTRECORDBLOCK = 1300;
inline constexpr Word REQUEST_READABSOLUTERECORDBLOCK = 1310;
inline constexpr Word REQUEST_READBOOKMARKRECORDBLOCK = 1320;
inline constexpr Word REQUEST_REFRESHRECORDBLOCK = 1330;
inline constexpr Word REQUEST_ADDRECORDBLOCK = 1340;
inline constexpr Word REQUEST_UPDATERECORDBLOCK = 1350;
// The highest number of the list. A new code needs a value no other line has: two constants with
// equal values still compile, but the receiver could not tell their requests apart.
inline constexpr Word REQUEST_DELETERECORDBLOCK = 1360;

// The name of a request code ("REQUEST_LOGIN" for 20); the empty text for
// REQUEST_MODIFYUSERPASSWORD and for any code that is not in the table.
AnsiString TranslateRequestConstant(Word Value);

}  // namespace diridi
