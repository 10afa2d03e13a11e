// TEditImageForm: a new image of the selected item, or another picture or description for one
// of its images. The picture goes to the server's image folder, the row to DocImages.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "app/core/images.h"

class QLineEdit;
class QPushButton;

namespace arkivo {

class TDocImages;
class TSession;

class TEditImageForm : public QDialog {
  Q_OBJECT

 public:
  TEditImageForm(TSession& session, QWidget* parent);
  ~TEditImageForm() override;

  // 1: a new image of ItemId (NextId is the number shown; the number stored comes from the rows
  // as they are when it is saved); 2: a change of ImageRecord.
  int EditMode = 1;
  std::string ItemId, ItemName;  // the item the image belongs to
  int32_t NextId = 1;
  // Mode 1: made by the window on show; mode 2: an element of the image list, lent.
  TDocImages* ImageRecord = nullptr;
  bool FileChanged = false;
  bool Saved = false;
  // The save found the row changed by another editor: the caller reads the list again.
  bool Changed = false;
  // Where new file names take their moment; the session's finder unless a test says otherwise.
  ServerClock Clock;

  // The item, the number, the file, its type, its size, the description.
  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6;
  QPushButton *Button1, *Button2, *Button3;  // "选定", "保存", "取消"

  void Button1Click();
  void Button2Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TSession& session_;
  std::unique_ptr<TDocImages> created_;
  bool saving_ = false;  // a click while the save waits for the server is not a second save
};

}  // namespace arkivo
