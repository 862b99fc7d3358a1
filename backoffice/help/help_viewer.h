// The program's help: a compiled HTML help file (".chm", the program
// folder's "Help\PLMP.chm"). Help requests (a context number from a Help
// button, a keyword, a topic, the table of contents) go to the help
// manager, which hands each to the first registered viewer that
// understands it.
//
// THTMLHelpViewer ("HTMLHelp Viewer") answers for ".chm" files (any case)
// and turns each request into an HTML Help command:
//
//   | request                         | command | file                     | with                      |
//   | ShowHelp(keyword)               | 13      | the current help file    | the keyword; the index    |
//   |                                 |         |                          | shown when not found      |
//   | ShowTableOfContents             | 1       | the current help file    |                           |
//   | DisplayHelpByContext(id, file)  | 15      | the file given           | the context number        |
//   | DisplayTopic(topic)             | 0       | current file + "::/" +   |                           |
//   |                                 |         | topic ("::" + topic when |                           |
//   |                                 |         | it begins with "/"; the  |                           |
//   |                                 |         | file alone when empty)   |                           |
//   | SoftShutDown, ShutDown          | 18      | (close every help window)|                           |
//
// The commands go to a THelpLauncher. There is no HTML Help engine here and
// no jump into a file's context: the default launcher opens the help file
// (the part before "::") with the desktop's opener for its type, and does
// nothing for command 18. Tests install a launcher that records.
//
// TWinHelpMakeBehave is the tester of the WinHelp viewer: WinHelp may answer
// only for ".hlp" files, so requests for ".chm" files reach the viewer above.
//
// The user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"

namespace backoffice {

enum THtmlHelpCommandCode : diridi::Integer {
  HH_DISPLAY_TOPIC = 0,
  HH_DISPLAY_TOC = 1,
  HH_KEYWORD_LOOKUP = 13,
  HH_HELP_CONTEXT = 15,
  HH_CLOSE_ALL = 18,
};

struct THtmlHelpCommand {
  diridi::Integer Command = 0;
  diridi::AnsiString File;     // an engine path, with "::/topic" for a topic
  diridi::AnsiString Keyword;  // keyword lookups
  bool IndexOnFail = false;    // keyword lookups: show the index when nothing is found
  diridi::Integer Context = 0;  // context jumps
};

class THelpLauncher {
 public:
  virtual ~THelpLauncher();
  virtual void Launch(const THtmlHelpCommand& Command);
};

THelpLauncher& HelpLauncher();
// nullptr puts the desktop opener back.
void SetHelpLauncher(std::unique_ptr<THelpLauncher> Launcher);

// Whether a file name's extension is Extension (".chm"), any case.
bool HasHelpExtension(const diridi::AnsiString& FileName, const char* Extension);

class THelpManager;

class THTMLHelpViewer {
 public:
  diridi::AnsiString GetViewerName() const { return "HTMLHelp Viewer"; }
  diridi::Integer UnderstandsKeyword(const diridi::AnsiString& HelpString) const;
  bool UnderstandsTopic(const diridi::AnsiString& Topic) const;
  bool UnderstandsContext(diridi::Integer ContextID, const diridi::AnsiString& HelpFileName) const;
  bool CanShowTableOfContents() const;
  std::vector<diridi::AnsiString> GetHelpStrings(const diridi::AnsiString& HelpString) const;
  void ShowHelp(const diridi::AnsiString& HelpString);
  void ShowTableOfContents();
  void DisplayHelpByContext(diridi::Integer ContextID, const diridi::AnsiString& HelpFileName);
  void DisplayTopic(const diridi::AnsiString& Topic);
  void NotifyID(diridi::Integer ViewerID) { FViewerID = ViewerID; }
  diridi::Integer ViewerID() const { return FViewerID; }
  void SoftShutDown();
  void ShutDown();

 private:
  friend class THelpManager;
  bool ForChm() const;
  diridi::AnsiString CurrentHelpFile() const;

  THelpManager* FHelpManager = nullptr;
  diridi::Integer FViewerID = 0;
};

class TWinHelpMakeBehave {
 public:
  bool CanShowALink(const diridi::AnsiString& ALink, const diridi::AnsiString& FileName) const;
  bool CanShowTopic(const diridi::AnsiString& Topic, const diridi::AnsiString& FileName) const;
  bool CanShowContext(diridi::Integer Context, const diridi::AnsiString& FileName) const;
  std::vector<diridi::AnsiString> GetHelpStrings(const diridi::AnsiString& ALink) const { return {}; }
  diridi::AnsiString GetHelpPath() const { return {}; }
  diridi::AnsiString GetDefaultHelpFile() const { return {}; }
};

// The program's help manager: the current help file and the viewers. Each
// request goes to the first viewer that understands it; false when none
// does (WinHelp, which would take ".hlp" files, does not exist here).
class THelpManager {
 public:
  ~THelpManager();
  const diridi::AnsiString& HelpFile() const { return FHelpFile; }
  void SetHelpFile(const diridi::AnsiString& Value) { FHelpFile = Value; }
  void RegisterViewer(THTMLHelpViewer& Viewer);
  void UnregisterViewer(THTMLHelpViewer& Viewer);
  const TWinHelpMakeBehave& WinHelpTester() const { return FWinHelpTester; }

  bool HelpContext(diridi::Integer ContextID);
  bool HelpKeyword(const diridi::AnsiString& Keyword);
  bool HelpTopic(const diridi::AnsiString& Topic);
  bool ShowTableOfContents();
  // Every viewer's windows closed, and the viewers let go.
  void ShutDown();

 private:
  diridi::AnsiString FHelpFile;
  std::vector<THTMLHelpViewer*> FViewers;
  diridi::Integer FNextID = 1;
  TWinHelpMakeBehave FWinHelpTester;
};

// The program's manager with its one HTML help viewer registered.
THelpManager& HelpManager();

}  // namespace backoffice
