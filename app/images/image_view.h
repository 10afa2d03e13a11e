// The image panel: the strip of image commands, the list of the selected item's images, and the
// commands themselves: add, change, delete, reference in the body, view, refresh.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QString;
class QTreeWidget;

namespace arkivo {

class TDocImages;
class TDocImagesList;
class TDocProp;
class TSession;

class TImageView : public QWidget {
  Q_OBJECT

 public:
  // counted: the number of images shown after every fill.
  TImageView(TSession& session, std::function<void(int)> counted, QWidget* parent);
  ~TImageView() override;

  // Reads the item's images and shows them.
  void ShowImgList(const std::string& code);
  void Clear();
  // The buttons of the strip, by designed name, for their menu twins.
  const std::vector<QAbstractButton*>& Buttons() const { return buttons_; }
  // Sizes the name and description columns to the list's width.
  void FitColumns();

  // Where the commands find the selected item (nullptr: none), and how a reference reaches the
  // body editor.
  void Wire(std::function<const TDocProp*()> selectedItem,
            std::function<void(const QString&)> insertText);

  void Add();        // "添加"
  void Change();     // "修改"
  void Delete();     // "删除"
  void Reference();  // "引用图片"
  void View();       // "查看图片", and a double click on a row
  void Refresh();    // "刷新图片列表"

  QTreeWidget* ImageListView;
  std::unique_ptr<TDocImagesList> ImgList;

 private:
  // The element of ImgList that the selected row shows; nullptr when there is none, hint then
  // shown (unless nullptr) when no row is selected.
  TDocImages* SelectedImage(const char* hint) const;

  TSession& session_;
  std::function<void(int)> counted_;
  std::function<const TDocProp*()> selected_item_;
  std::function<void(const QString&)> insert_text_;
  std::vector<QAbstractButton*> buttons_;
};

}  // namespace arkivo
