// Changing the catalogue on the server: adding, inserting, renaming and deleting items, and
// renumbering them. Every change of one item is one merged batch, so that it succeeds or fails
// whole. The windows ask the questions and show the answers; these functions do the work.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/records.h"
#include "catalogue/renumber.h"

namespace arkivo {

class TSession;

// Why a change failed: the step, and the text the window puts after "Error=".
struct ItemChangeError {
  enum Step { None, Read, Allocate, Commit } At = None;
  std::string Text;
};

// Today's date as the tables store it, "yyyy-mm-dd".
std::string TodayText();

// A new item named name below parentId (empty: the top level), or before the item beforeId
// among its siblings (whose codes and those of their descendants, in Documents and DocImages,
// move one number up). Answers the new item's code, or empty with the reason in error.
std::string SaveNewItem(TSession& session, const std::string& parentId, const std::string& beforeId,
                        const std::string& name, ItemChangeError& error);

// The item's row as it is now; none when it cannot be read (another editor deleted it).
std::unique_ptr<TDocuments> ReadItem(TSession& session, const std::string& code);
// Writes record back under its code with a new name and today's date.
bool RenameItem(TSession& session, TDocuments& record, const std::string& name,
                ItemChangeError& error);

// Deletes the item's row and image rows and lowers its parent's child counter, in one batch;
// then deletes its image files, each failure named in fileFailures (the rows stay deleted).
bool DeleteItem(TSession& session, const std::string& code, const std::string& parentId,
                ItemChangeError& error, std::vector<std::string>& fileFailures);

// Recodes, in list order, every item whose code the plan changes, one batch each. progress is
// told before each item (its index) and after the last one (the list's size). Answers how many
// items were done; stops at the first failed batch with its reason in error.
int RunRenumbering(TSession& session, const TDocPropList& list, const RenumberPlan& plan,
                   const std::function<void(int index)>& progress, ItemChangeError& error);

}  // namespace arkivo
