// The catalogue commands of the main window: add at the selected item's level or below it,
// insert before it, rename it, delete it, renumber the whole catalogue.
#pragma once

#include <string>

class QWidget;

namespace arkivo {

class TCatalogueView;
class TSession;

class TItemCommands {
 public:
  TItemCommands(TSession& session, TCatalogueView& view, QWidget* window)
      : session_(session), view_(view), window_(window) {}

  void AddAtLevel();  // "本层加"
  void AddBelow();    // "下层加"
  void Insert();      // "插入"
  void Rename();      // "修改"
  void Delete();      // "删除"
  void Renumber();    // "全工程重新编码"

 private:
  // Runs the item window for a new item; on success the catalogue is read again and the new
  // item selected.
  void NewItem(const std::string& parentId, const std::string& parentName,
               const std::string& before);

  TSession& session_;
  TCatalogueView& view_;
  QWidget* window_;
};

}  // namespace arkivo
