// The image panel: the strip of image commands, the list of the selected item's images with a
// thumbnail of each, and the commands themselves: add, change, delete, reference in the body,
// view, where a picture is referenced, refresh; and pictures pasted or dropped.
#pragma once

#include <QIcon>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QImage;
class QString;
class QTreeWidget;

namespace arkivo {

class TDocImages;
class TDocImagesList;
class TDocProp;
class TSession;
class TThumbnails;

class TImageView : public QWidget {
  Q_OBJECT

 public:
  // counted: the number of images shown after every fill.
  TImageView(TSession& session, std::function<void(int)> counted, QWidget* parent);
  ~TImageView() override;

  // Reads the item's images and shows them.
  void ShowImgList(const std::string& code);
  void Clear();
  // The buttons of the strip, by object name, for their menu twins.
  const std::vector<QAbstractButton*>& Buttons() const { return buttons_; }
  // Sizes the name and description columns to the list's width.
  void FitColumns();

  // Where the commands find the selected item (nullptr: none), how a reference reaches the
  // body editor, and how an item is selected in the catalogue by its code.
  void Wire(std::function<const TDocProp*()> selectedItem,
            std::function<void(const QString&)> insertText,
            std::function<void(const std::string&)> selectItem);

  void Add();        // "添加"
  void Change();     // "修改"
  void Delete();     // "删除"
  void Reference();  // "引用图片"
  void View();       // "查看图片", and a double click on a row
  void Refresh();    // "刷新图片列表"
  void Users();      // "引用位置"

  // A pasted picture (stored as PNG, its description asked) and dropped picture files (each
  // with its own bytes and extension, described by its name) become new pictures of the
  // selected item; the list is read again. Each answers the references of the pictures added,
  // for the body.
  QString PastePicture(const QImage& image);
  QString AddPictureFiles(const QStringList& files);

  // Each row's thumbnail is the icon of its first column; its state is under this role.
  enum ThumbnailState { ThumbnailWaiting, ThumbnailShown, ThumbnailNone };
  static constexpr int kThumbnailState = Qt::UserRole + 1;

  QTreeWidget* ImageListView;
  std::unique_ptr<TDocImagesList> ImgList;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A picture on its way to the server: a local file, or the PNG of a pasted picture.
  struct Incoming {
    QString Label;  // how messages name it
    QString File;
    QByteArray Png;
    std::string Ext, Desc;
  };
  // The selected item, for new pictures; nullptr (and the hint shown) when there is none.
  const TDocProp* ItemForPictures() const;
  // Adds each picture to item code, with progress when there are several; what did not go in
  // is added to failures. Answers the references of those added.
  QString Upload(const std::string& code, const std::vector<Incoming>& incoming,
                 QStringList& failures);
  void PasteFromClipboard();
  void ShowThumbnail(const std::string& file, const QImage& image);

  // The element of ImgList that the selected row shows; nullptr when there is none, hint then
  // shown (unless nullptr) when no row is selected.
  TDocImages* SelectedImage(const char* hint) const;

  TSession& session_;
  std::function<void(int)> counted_;
  std::function<const TDocProp*()> selected_item_;
  std::function<void(const QString&)> insert_text_;
  std::function<void(const std::string&)> select_item_;
  std::vector<QAbstractButton*> buttons_;
  std::unique_ptr<TThumbnails> thumbnails_;
  QIcon waiting_icon_, no_icon_;
};

}  // namespace arkivo
