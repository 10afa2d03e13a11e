// Changing the catalogue on the server: adding, inserting, renaming and deleting items, and
// renumbering them. Every change of one item is one merged batch, so that it succeeds or fails
// whole. The windows ask the questions and show the answers; these functions do the work.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/move.h"
#include "catalogue/records.h"
#include "catalogue/renumber.h"

namespace arkivo {

class TMBAccessor;
class TSession;

// Why a change failed: the step, and the text the window puts after "Error=". At Changed the
// item is not what the window shows any more (another editor renamed, moved or deleted it, or
// this window's catalogue is older than the server's): nothing was written, and Text holds the
// name the code has now (empty when no row has it).
// At Refused a move cannot be made (Text: why); nothing was written.
// At SectionFull an insertion would push the last item of the level (Text: its code and name)
// past its section's width; at LinksChanged a body whose links the change rewrites was saved
// by someone else meanwhile, again and again: nothing was written either time.
struct ItemChangeError {
  enum Step {
    None,
    Read,
    Allocate,
    Commit,
    Changed,
    HasChildren,
    SectionFull,
    LinksChanged,
    Refused
  } At = None;
  std::string Text;
};

// Runs changes between BeginMerge and CommitMerge, so that they succeed or fail whole; false
// (the batch dropped) with the raised error's kind name and message in error.
bool RunBatch(TMBAccessor& accessor, const std::function<void()>& changes, std::string& error);
// Inside RunBatch: a queued call that fails at once never reaches the batch, so it fails the
// batch here.
void Queue(TMBAccessor& accessor, bool queued);
// Inside RunBatch: queues statements as the few requests StatementTexts makes of them.
void QueueStatements(TMBAccessor& accessor, const std::vector<std::string>& statements);

// What the windows say when a change found the item changed by someone else (At Changed); the
// name the code has now, when there is one, follows it.
std::string ChangedItemMessage(const std::string& nameNow);

// What the windows say at SectionFull (text: the item's code and name) and at LinksChanged.
std::string SectionFullMessage(const std::string& item);
extern const char kLinksChangedText[];

// Today's date as the tables store it, "yyyy-mm-dd".
std::string TodayText();

// Where a new item goes, as the window's catalogue shows it: below the parent (empty code: the
// top level), at the end of its children, or before the sibling Before when one is given. The
// names are those the window shows: the batch fails when the codes name other items by now.
struct NewItemPlace {
  std::string ParentId, ParentName;
  std::string BeforeId, BeforeName;
};

// How often a new item asks for a code again when another editor took the one it was given.
constexpr int kNewCodeTries = 5;

// A new item named name at place (an insertion moves the codes of Before, its younger siblings
// and all their descendants, in Documents and DocImages, one number up, and every item link in
// every body to a code that moves follows it, in the same batch). An insertion that would push
// the level's last code past its section's width is refused (SectionFull) before anything is
// written. The batch that stores
// the row fails when its code is held by then (two editors adding at one level at once); the
// code is then asked for again, at most kNewCodeTries times in all. allocated, when given, is
// told each code the server answers before the batch goes (tests play the other editor there).
// Answers the new item's code, or empty with the reason in error.
std::string SaveNewItem(TSession& session, const NewItemPlace& place, const std::string& name,
                        ItemChangeError& error,
                        const std::function<void(const std::string&)>& allocated = {});

// The item's row as it is now; none when it cannot be read (another editor deleted it).
std::unique_ptr<TDocuments> ReadItem(TSession& session, const std::string& code);
// Gives the item asRead (as the rename window read it) a new name and today's date, writing
// only those two columns. Refused (At Changed) when the row has another name by now or is gone.
bool RenameItem(TSession& session, const TDocuments& asRead, const std::string& name,
                ItemChangeError& error);

// The items (code, name) whose bodies link to the item code, in code order, itself left out:
// what a deletion lists before it asks. False with the reason in error.
bool ItemsLinkingTo(TSession& session, const std::string& code,
                    std::vector<std::pair<std::string, std::string>>& items, std::string& error);

// Deletes the item (code and name as the window shows them) with its image rows and lowers its
// parent's child counter, in one batch that fails when the code names another item by now
// (Changed) or the item has children on the server (HasChildren). Its body is kept in the
// journal first. Then deletes its image files, each failure named in fileFailures (the rows stay
// deleted).
bool DeleteItem(TSession& session, const std::string& code, const std::string& name,
                const std::string& parentId, ItemChangeError& error,
                std::vector<std::string>& fileFailures);

// Recodes, in list order, every item whose code the plan changes, one batch each; a batch fails
// when its item has another name by now or its new code is held (the catalogue changed since
// the list was read). The item links to an item follow it in its batch: the bodies that link to
// items are read once before the first batch, and a batch fails when one it rewrites was saved
// by someone else since. progress is told before each item (its index) and after the last one (the
// list's size). Answers how many items were done; stops at the first failed batch with its
// reason in error.
int RunRenumbering(TSession& session, const TDocPropList& list, const RenumberPlan& plan,
                   const std::function<void(int index)>& progress, ItemChangeError& error);

// A move as the window's catalogue shows it: the item, its new parent (empty: the top level) and
// the sibling it goes before there (empty: after the last child). The names are those the window
// shows: the batch fails (Changed) when the codes name other items by now.
struct ItemMove {
  std::string Code, Name;
  std::string ParentId, ParentName;
  std::string BeforeId, BeforeName;
};

// Moves the item and its whole branch, planned on the catalogue as the server holds it now
// (PlanMove): the branch, its image rows and the siblings at and after the place (shifted one
// number up) are recoded, both parents' child counters follow, and every item link in every
// body to a code that moves follows it, all in one batch. A move that cannot be made is refused
// (Refused, with the reason) before anything is written; a move that changes nothing writes
// nothing. plan: what was planned (and done, when true). False with the reason in error.
bool MoveItem(TSession& session, const ItemMove& move, MovePlan& plan, ItemChangeError& error);

}  // namespace arkivo
