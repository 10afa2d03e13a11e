/*
 * Collects the picture file and the description of one image record and stores them through
 * AddImage or ChangeImage, as EditMode says. The caller sets the public fields before the window
 * is shown, because showEvent reads them to fill the boxes and, for a new image, to make the
 * record. Button1Click puts a chosen file into the boxes and sets FileChanged; the picture itself
 * is read in Button2Click. The boxes thus carry the state between the two, and the record takes
 * the new values only after the store has succeeded. Afterwards the caller reads the outcome from
 * Saved and Changed.
 */
#include "app/images/edit_image_form.h"

#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/session.h"
#include "app/ui/boxes.h"
#include "app/ui/busy_window.h"
#include "app/ui/qtext.h"
#include "catalogue/sql.h"
#include "platform/files.h"
#include "platform/memstream.h"

namespace arkivo {

TEditImageForm::TEditImageForm(TSession& session, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      session_(session) {
  setWindowTitle(QStringLiteral("选定图片文件"));
  setFixedSize(645, 233);
  setModal(true);
  // Addresses of the member pointers, so that the loop can create the boxes and assign them to the
  // members; before it has run, none of the six may be used.
  QLineEdit** edits[] = {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5, &Edit6};
  for (int i = 0; i < 6; ++i) {
    *edits[i] = new QLineEdit(this);
    (*edits[i])->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
    (*edits[i])->setReadOnly(i < 5);
  }
  Edit1->setStyleSheet(QStringLiteral("color: red"));
  Edit6->setMaxLength(50);  // ImageDesc nvarchar(50)
  // A box's label is its buddy: it names the box for screen readers.
  auto label = [this](const char* text, QLineEdit* box) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setBuddy(box);
    return l;
  };
  Button1 = new QPushButton(QStringLiteral("选定"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setMinimumHeight(52);
  auto* grid = new QGridLayout;
  grid->addWidget(label("所属条目", Edit1), 0, 0);
  grid->addWidget(Edit1, 0, 1, 1, 4);
  grid->addWidget(label("图片序号", Edit2), 1, 0);
  grid->addWidget(Edit2, 1, 1, 1, 3);
  grid->addWidget(label("图片文件", Edit3), 2, 0);
  grid->addWidget(Edit3, 2, 1, 1, 3);
  // Spans rows 1 and 2, beside the number and the file boxes, which is why the button has a larger
  // minimum height.
  grid->addWidget(Button1, 1, 4, 2, 1);
  grid->addWidget(label("图片类型", Edit4), 3, 0);
  grid->addWidget(Edit4, 3, 1);
  grid->addWidget(label("图片大小", Edit5), 3, 2);
  grid->addWidget(Edit5, 3, 3);
  grid->addWidget(label("图片说明", Edit6), 4, 0);
  grid->addWidget(Edit6, 4, 1, 1, 4);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  Button2 = new QPushButton(QStringLiteral("保存"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button3 = new QPushButton(QStringLiteral("取消"), this);
  Button3->setObjectName(QStringLiteral("Button3"));
  // Enter in the description box, which has the focus on show, saves.
  Button2->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button2);
  buttons->addWidget(Button3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(line);
  layout->addLayout(buttons);
  connect(Button1, &QPushButton::clicked, this, &TEditImageForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TEditImageForm::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because destroying created_ needs the complete TDocImages, which the form's own
// header only declares ahead.
TEditImageForm::~TEditImageForm() = default;

// Prepares the form from the fields the caller has set, so they must be in place before exec. In
// mode 1 each show makes a fresh record, freeing the one of an earlier show, and ImageRecord
// points to memory the form owns; it must not be used after the form is gone.
void TEditImageForm::showEvent(QShowEvent* event) {
  Saved = false;
  if (EditMode == 1) {
    created_ = std::make_unique<TDocImages>();
    ImageRecord = created_.get();
    ImageRecord->SetItemId(ItemId);
    ImageRecord->SetImageId(NextId);
    ImageRecord->SetImageDesc("");
    ImageRecord->SetImageFilename("");
    ImageRecord->SetImageExt("");
    ImageRecord->SetImageSize(0);
    // A new image has no stored picture yet, so Button2Click must read a file. In mode 2 the flag
    // stays false until another file is chosen, and the stored picture is kept.
    FileChanged = true;
  } else {
    FileChanged = false;
  }
  // Without a record in mode 2 the boxes stay as they are, and Button2Click does nothing.
  if (ImageRecord != nullptr) {
    Edit2->setText(QString::number(ImageRecord->ImageId()));
    Edit3->setText(Q(ImageRecord->ImageFilename()));
    Edit4->setText(Q(ImageRecord->ImageExt()));
    Edit5->setText(QString::number(ImageRecord->ImageSize()));
    Edit6->setText(Q(ImageRecord->ImageDesc()));
  }
  Edit1->setText(Q(ItemId + "-" + ItemName));
  Edit6->setFocus();
  QDialog::showEvent(event);
}

void TEditImageForm::Button1Click() {
  const QString file = FileChooser().OpenFile(
      this, {QStringLiteral("选定图片文件"),
             QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.gif *.bmp);;所有文件 (*)"),
             Q(session_.AppDir), QString()});
  if (file.isEmpty()) return;
  const QString suffix = QFileInfo(file).suffix();
  // suffix() is the part after the last dot: "a.tar.gz" gives ".gz" here, and a name without a dot
  // gives an empty string, which goes through the same check.
  const QString ext = suffix.isEmpty() ? QString() : '.' + suffix;
  // The extension becomes part of a path on the server.
  if (!UsableImageExt(S(ext)))
    return InformationBox(QStringLiteral("图片文件的扩展名只能是不超过7个字母或数字！"),
                          QStringLiteral("提示"));
  Edit3->setText(file);
  Edit4->setText(ext);
  Edit5->setText(QString::number(GetFileSize(S(file))));
  FileChanged = true;
}

// Checks the boxes, reads the picture if it is a new one, and stores it with its row. The window
// closes on success or when the row turns out to be changed; after other failures it stays open
// with its entries, so that the user can try again.
void TEditImageForm::Button2Click() {
  if (ImageRecord == nullptr || saving_) return;
  saving_ = true;
  // Clears saving_ on every way out, the early returns included; otherwise one refused save would
  // block all later ones.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{saving_};
  if (Edit3->text().trimmed().isEmpty())
    return InformationBox(QStringLiteral("请先选定图片文件！"), QStringLiteral("提示"));
  const QString desc = Edit6->text().trimmed();
  if (desc.isEmpty())
    return InformationBox(QStringLiteral("请先先填写合适的图片说明！"), QStringLiteral("提示"));
  MemoryStream picture;
  // With FileChanged false, Edit3 shows the name from the record, not a local path, so nothing may
  // be loaded from it.
  if (FileChanged && !picture.LoadFromFile(S(Edit3->text().trimmed())))
    return ErrorBox(QStringLiteral("上传图片到服务器失败！请稍后再试！"), QStringLiteral("错误"));
  ImageSaveError error;
  bool stored = false;
  if (EditMode == 1) {
    // The number in Edit2 is not passed on. The picture is moved into image, so the local stream
    // must not be used after this.
    NewImage image{ItemId, std::move(picture), S(Edit4->text()), Edit5->text().toInt(), S(desc)};
    TDocImages row;
    stored = WithBusyWindow(this, QStringLiteral("正在上传图片到服务器，请稍候……"), [&] {
      return AddImage(session_, image, Clock ? Clock : SessionClock(session_), row, error);
    });
    if (stored) *ImageRecord = row;
  } else {
    // The lent row stays as it was read until the write has succeeded.
    TDocImages changed = *ImageRecord;
    changed.SetImageDesc(S(desc));
    changed.SetImageExt(S(Edit4->text()));
    changed.SetImageSize(Edit5->text().toInt());
    stored = WithBusyWindow(this, QStringLiteral("正在保存图片到服务器，请稍候……"), [&] {
      // Passes both the row as it was read and the row wanted; the null picture means that no
      // other file was chosen.
      return ChangeImage(session_, *ImageRecord, changed, FileChanged ? &picture : nullptr, error);
    });
    if (stored) *ImageRecord = changed;
  }
  if (!stored) {
    switch (error.At) {
      case ImageSaveError::Name:
        return ErrorBox(QStringLiteral("分配图片文件名失败，无法保存！"), QStringLiteral("错误"));
      case ImageSaveError::Upload:
        return ErrorBox(QStringLiteral("上传图片到服务器失败！请稍后再试！"),
                        QStringLiteral("错误"));
      case ImageSaveError::ListRead:
        return ErrorBox(QStringLiteral("读取条目的图片记录失败，无法保存！Error=") + Q(error.Text),
                        QStringLiteral("错误"));
      case ImageSaveError::Changed:
        // Another editor's change is shown by the list read afterwards, not written over.
        ErrorBox(QStringLiteral("该图片记录在打开本窗口之后已被其他用户修改或删除，没有保存。"),
                 QStringLiteral("错误"));
        // The row held here is out of date, and another attempt would start from it again, so the
        // window closes and leaves the re-read to the caller.
        Changed = true;
        return reject();
      default:
        return ErrorBox(QStringLiteral("保存图片记录到服务器失败！Error=") + Q(error.Text),
                        QStringLiteral("错误"));
    }
  }
  Saved = true;
  accept();
}

}  // namespace arkivo
