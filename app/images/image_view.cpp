/*
 * Shows the images of one catalogue item as a list with thumbnails and runs the commands on them.
 * ShowImgList reads ImgList, rebuilds the rows and requests the thumbnails, which come back later
 * through ShowThumbnail. The commands find their record with SelectedImage, which points into
 * ImgList, so the pointer is dead after the next ShowImgList or Clear. Pasted and dropped pictures
 * meet in Upload, which stores them one by one. Changes to the stored images end in a new read of
 * the list instead of a patch to its rows. Wire supplies the links to the catalogue and the
 * editor.
 */
#include "app/images/image_view.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <climits>
#include <cmath>

#include "app/core/images.h"
#include "app/core/session.h"
#include "app/core/sitecheck.h"
#include "app/images/edit_image_form.h"
#include "app/images/picture_users_form.h"
#include "app/images/thumbnails.h"
#include "app/images/view_image_form.h"
#include "app/ui/boxes.h"
#include "app/ui/busy_window.h"
#include "app/ui/picture_data.h"
#include "app/ui/progress.h"
#include "app/ui/qtext.h"
#include "app/ui/strip.h"
#include "catalogue/sql.h"

namespace arkivo {

namespace {

constexpr int kDescLength = 50;  // ImageDesc nvarchar(50)

// A grey box of the thumbnail's size, so that a row keeps its height when the real picture
// replaces it.
QIcon WaitingIcon() {
  QPixmap box(TThumbnails::kSide, TThumbnails::kSide);
  box.fill(QColor(236, 236, 236));
  QPainter p(&box);
  p.setPen(QColor(200, 200, 200));
  // A one-pixel outline reaches one pixel beyond the width and height given: a width of 9 covers
  // 10 pixels. Without the - 1, the right and bottom edges would fall outside the pixmap.
  p.drawRect(0, 0, TThumbnails::kSide - 1, TThumbnails::kSide - 1);
  return QIcon(box);
}

// The reason alone, for Upload to put after a picture's label. Name carries no error text; the
// default takes every case not listed.
QString SaveFailure(const ImageSaveError& error) {
  switch (error.At) {
    case ImageSaveError::Name:
      return QStringLiteral("分配图片文件名失败");
    case ImageSaveError::Upload:
      return QStringLiteral("上传图片到服务器失败 ") + Q(error.Text);
    case ImageSaveError::ListRead:
      return QStringLiteral("读取条目的图片记录失败 ") + Q(error.Text);
    default:
      return QStringLiteral("保存图片记录到服务器失败 ") + Q(error.Text);
  }
}

}  // namespace

TImageView::TImageView(TSession& session, std::function<void(int)> counted, QWidget* parent)
    : QWidget(parent), session_(session), counted_(std::move(counted)) {
  setObjectName(QStringLiteral("ImageListPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* strip = new QWidget(this);
  strip->setFixedHeight(33);
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(2, 1, 2, 1);
  // Object name, caption, icon and width of each button. buttons_ ends up in the order seen on the
  // strip: 0 to 2 at the left, 3 to 6 at the right of the stretch.
  const struct {
    const char* name;
    const char* caption;
    const char* icon;
    int width;
  } left[] = {{"BitBtn1", "添加", "add-picture", 79},
              {"BitBtn2", "修改", "edit", 79},
              {"BitBtn3", "删除", "delete", 79}},
    right[] = {{"BitBtn6", "查看图片", "view-picture", 96},
               {"BitBtn5", "引用图片", "use-picture", 117},
               {"PictureUsersButton", "引用位置", "picture-users", 96},
               {"BitBtn4", "刷新", "refresh", 79}};
  for (const auto& b : left)
    buttons_.push_back(BarButton(strip, b.name, b.caption, b.icon, b.width));
  for (QAbstractButton* b : buttons_) row->addWidget(b);
  row->addStretch();
  for (const auto& b : right) {
    buttons_.push_back(BarButton(strip, b.name, b.caption, b.icon, b.width));
    row->addWidget(buttons_.back());
  }
  layout->addWidget(strip);
  // "修改", "删除" and "刷新" have twins on the catalogue's strip: the names say whose they are.
  for (QAbstractButton* b : buttons_)
    b->setAccessibleName(QStringLiteral("图片：") + b->text());

  ImageListView = new QTreeWidget(this);
  ImageListView->setObjectName(QStringLiteral("ImageListView"));
  ImageListView->setAccessibleName(QStringLiteral("图片列表"));
  ImageListView->setRootIsDecorated(false);
  ImageListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ImageListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ImageListView->setHeaderLabels({QStringLiteral("序号"), QStringLiteral("图片文件名"),
                                  QStringLiteral("图片说明"), QStringLiteral("图片类型"),
                                  QStringLiteral("图片大小")});
  ImageListView->setIconSize(QSize(TThumbnails::kSide, TThumbnails::kSide));
  const int widths[] = {110, 180, 200, 100, 100};
  for (int i = 0; i < 5; ++i) ImageListView->setColumnWidth(i, widths[i]);
  ImageListView->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  ImageListView->headerItem()->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(ImageListView, 1);
  // The null hint keeps the lookup silent, so a double click that yields no image shows no
  // message.
  connect(ImageListView, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (SelectedImage(nullptr) != nullptr) View();
  });
  // Ctrl+V on the list, picture files dropped on it.
  ImageListView->installEventFilter(this);
  // Key presses reach the list itself but drag and drop events reach its viewport, so the filter
  // is needed on both; eventFilter tells them apart by the watched object.
  ImageListView->viewport()->installEventFilter(this);
  ImageListView->viewport()->setAcceptDrops(true);

  waiting_icon_ = WaitingIcon();
  no_icon_ = style()->standardIcon(QStyle::SP_FileIcon);
  thumbnails_ = std::make_unique<TThumbnails>(
      session_,
      [this](const std::string& file, const QImage& image) { ShowThumbnail(file, image); });
}

TImageView::~TImageView() = default;

// Reads the images of item code and rebuilds the list. The old ImgList is freed first, so code
// must not refer to a string inside it: Delete and Change pass copies. After a failed read ImgList
// stays null, which Add takes as "not known" rather than "no images".
void TImageView::ShowImgList(const std::string& code) {
  ImgList.reset();
  ImgList = ReadImages(session_, code);
  // The old rows are still on screen while this box is open, but SelectedImage answers null
  // because ImgList is already gone.
  if (!ImgList)
    ErrorBox(QStringLiteral("读取条目 %1 的图片列表失败！Error=%2")
                 .arg(Q(code), Q(session_.MBA.GetLastError())),
             QStringLiteral("错误"));
  // Painting is held back until the rows are complete, so a long list is not redrawn row by row.
  ImageListView->setUpdatesEnabled(false);
  ImageListView->clear();
  thumbnails_->Restart();
  const int count = ImgList ? ImgList->Count() : 0;
  for (int i = 0; i < count; ++i) {
    const TDocImages& image = ImgList->Items(i);
    auto* row = new QTreeWidgetItem(
        QStringList{QString::number(image.ImageId()), Q(image.ImageFilename()),
                    Q(image.ImageDesc()), Q(image.ImageExt()), QString::number(image.ImageSize())});
    row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    const std::string file = image.ImageFilename() + image.ImageExt();
    // The key by which ShowThumbnail finds the row again. It must be the same string as the one
    // passed to Request below.
    row->setData(0, Qt::UserRole, Q(file));
    // The thumbnails come later; a picture too large to read for one gets none.
    const bool small = image.ImageSize() <= TThumbnails::kMaxBytes;
    row->setIcon(0, small ? waiting_icon_ : no_icon_);
    row->setData(0, kThumbnailState, small ? ThumbnailWaiting : ThumbnailNone);
    ImageListView->addTopLevelItem(row);
    // Comes after the row has been added, so that the answer finds a row to show the picture in.
    if (small) thumbnails_->Request(file, image.ImageSize());
  }
  ImageListView->setUpdatesEnabled(true);
  // A failed read reports 0 images too.
  if (counted_) counted_(count);
}

// Empties the list without a read and without a call of counted_. ImgList is null afterwards, as
// after a failed read.
void TImageView::Clear() {
  ImgList.reset();
  ImageListView->clear();
  thumbnails_->Restart();
}

// Looks for the rows by file name instead of a remembered index, because the list may have been
// rebuilt since the request. An answer for a file no longer listed changes nothing, and every row
// with that file gets the icon. A null image means there is no thumbnail, and the row gets the
// plain file icon.
void TImageView::ShowThumbnail(const std::string& file, const QImage& image) {
  const QString key = Q(file);
  const QIcon icon = image.isNull() ? no_icon_ : QIcon(QPixmap::fromImage(image));
  for (int i = 0; i < ImageListView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = ImageListView->topLevelItem(i);
    if (row->data(0, Qt::UserRole).toString() != key) continue;
    row->setIcon(0, icon);
    row->setData(0, kThumbnailState, image.isNull() ? ThumbnailNone : ThumbnailShown);
  }
}

// Shares the width left by the other columns between the file name and the description, 7 to 12.
// The other three start at 110 + 100 + 100 = 310, so 335 leaves 25 pixels unused. A viewport of
// 1000 leaves 665: 245 for the name and 420 for the description.
void TImageView::FitColumns() {
  const double c = ImageListView->viewport()->width();
  ImageListView->setColumnWidth(1, static_cast<int>(std::lround((c - 335) * 7 / 19)));
  ImageListView->setColumnWidth(2, static_cast<int>(std::lround((c - 335) * 12 / 19)));
}

// Until this is called, Refresh empties the list, Add and the pasting of pictures ask for an item,
// and Reference inserts nothing.
void TImageView::Wire(std::function<const TDocProp*()> selectedItem,
                      std::function<void(const QString&)> insertText,
                      std::function<void(const std::string&)> selectItem) {
  selected_item_ = std::move(selectedItem);
  insert_text_ = std::move(insertText);
  select_item_ = std::move(selectItem);
}

// Finds the record by the number shown in column 0, so it does not depend on the order of the
// rows. The hint is shown only when no row is selected; a null hint keeps the call silent. The
// result points into ImgList: whoever waits for the server or opens a window must copy what is
// needed later.
TDocImages* TImageView::SelectedImage(const char* hint) const {
  const QList<QTreeWidgetItem*> rows = ImageListView->selectedItems();
  if (rows.isEmpty()) {
    if (hint != nullptr) InformationBox(QString::fromUtf8(hint), QStringLiteral("提示"));
    return nullptr;
  }
  // toInt gives 0 for text that is no number; testing the flag in the loop keeps that 0 from
  // matching a record.
  bool number = false;
  const int id = rows.front()->text(0).toInt(&number);
  for (int i = 0; number && ImgList && i < ImgList->Count(); ++i)
    if (ImgList->Items(i).ImageId() == id) return &ImgList->Items(i);
  return nullptr;
}

void TImageView::Refresh() {
  const TDocProp* item = selected_item_ ? selected_item_() : nullptr;
  if (item == nullptr) return Clear();
  ShowImgList(item->ItemId());
}

void TImageView::Add() {
  const TDocProp* item = selected_item_ ? selected_item_() : nullptr;
  if (item == nullptr)
    return InformationBox(QStringLiteral("请先选中资料条目，再添加图片！"), QStringLiteral("提示"));
  // A list that failed to load says nothing about the numbers taken: it is read again first.
  if (!ImgList) {
    ShowImgList(item->ItemId());
    // ShowImgList has already reported the error.
    if (!ImgList) return;
  }
  TEditImageForm form(session_, window());
  form.EditMode = 1;
  form.ItemId = item->ItemId();
  form.ItemName = item->ItemName();
  form.NextId = NextImageId(ImgList.get());
  form.exec();
  // A cancelled window leaves the list and its selection alone. Changed counts as well, because
  // the rows on screen are then out of date.
  if (form.Saved || form.Changed) ShowImgList(form.ItemId);
}

// Lends the form the element of ImgList itself, which the form writes to after a successful save.
// The list must therefore not be replaced before exec returns.
void TImageView::Change() {
  TDocImages* image = SelectedImage("请先选中需要修改的图片记录！");
  if (image == nullptr) return;
  const TDocProp* item = selected_item_ ? selected_item_() : nullptr;
  TEditImageForm form(session_, window());
  form.EditMode = 2;
  form.ItemId = image->ItemId();
  // The name is only for display, so a missing catalogue selection does not prevent the change;
  // the item's number comes from the image.
  form.ItemName = item != nullptr ? item->ItemName() : std::string();
  form.ImageRecord = image;
  form.exec();
  if (form.Saved || form.Changed) ShowImgList(form.ItemId);
}

void TImageView::Delete() {
  const TDocImages* selected = SelectedImage("请先选中需要修改的图片记录！");
  if (selected == nullptr) return;
  // A copy: while the server answers, the window runs and a refresh may replace the list.
  const TDocImages image = *selected;
  if (!QuestionBox(QStringLiteral("是否确认删除当前选中的图片记录？"), QStringLiteral("删除确认")))
    return;
  const std::string code = image.ItemId();
  ImageSaveError error;
  if (!DeleteImage(session_, image, error)) {
    // Every failure but Changed returns here and leaves the list as it is. Changed goes on to the
    // read at the end, as a successful delete does.
    if (error.At != ImageSaveError::Changed)
      return ErrorBox(QStringLiteral("从数据库删除所选的图片记录失败！error=") + Q(error.Text),
                      QStringLiteral("错误"));
    // Another editor changed or removed it: what is there now is shown, nothing was deleted.
    ErrorBox(QStringLiteral("所选图片记录已被其他用户修改或删除，没有删除。"),
             QStringLiteral("错误"));
  }
  ShowImgList(code);
}

void TImageView::Reference() {
  const TDocImages* image = SelectedImage("请先选中需要引用的图片记录！");
  if (image == nullptr || !insert_text_) return;
  // Nothing between the lookup and this line runs the event loop, so the pointer into ImgList can
  // be used directly.
  insert_text_(Q(ImageReference(session_.ImageUrlPath, image->ImageFilename(), image->ImageExt())));
}

void TImageView::View() {
  const TDocImages* image = SelectedImage("请先选中需要查看的图片记录！");
  if (image == nullptr) return;
  TViewImageForm viewer(session_, window());
  // Worked out before the viewer runs; image is not touched once exec has started.
  viewer.RemoteFileName = RemoteImageFile(session_, *image);
  viewer.exec();
}

void TImageView::Users() {
  const TDocImages* image = SelectedImage("请先选中需要查看引用位置的图片记录！");
  if (image == nullptr) return;
  // A copy of the name, because the list may be replaced while the search waits; image is not used
  // after this line.
  const std::string file = image->ImageFilename() + image->ImageExt();
  std::vector<PictureUser> users;
  std::string error;
  if (!WithBusyWindow(window(), QStringLiteral("正在查找引用此图片的条目，请稍候……"),
                      [&] { return PictureReferences(session_, file, users, error); }))
    return ErrorBox(QStringLiteral("查找图片的引用位置失败！Error=") + Q(error),
                    QStringLiteral("错误"));
  if (users.empty())
    return InformationBox(QStringLiteral("没有条目的正文引用图片 %1。").arg(Q(file)),
                          QStringLiteral("引用位置"));
  TPictureUsersForm form(file, std::move(users), select_item_, window());
  form.exec();
}

// ---- pictures pasted and dropped -----------------------------------------------------------

const TDocProp* TImageView::ItemForPictures() const {
  // A null result has already been explained to the user, so the callers just return.
  const TDocProp* item = selected_item_ ? selected_item_() : nullptr;
  if (item == nullptr)
    InformationBox(QStringLiteral("请先选中资料条目，再添加图片！"), QStringLiteral("提示"));
  return item;
}

// Stores a picture that has no file as a PNG image of the selected item and returns the reference
// text for it. The result is empty when the user cancels or the store fails; inserting it is up to
// the caller.
QString TImageView::PastePicture(const QImage& image) {
  const TDocProp* item = ItemForPictures();
  if (item == nullptr) return {};
  // Copied before the input box opens, so the picture goes to the item that was selected when the
  // paste began.
  const std::string code = item->ItemId();
  QByteArray png;
  QBuffer buffer(&png);
  // The order matters: a null image is refused before the buffer is opened, and saving needs the
  // open buffer.
  if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
    ErrorBox(QStringLiteral("剪贴板中的图片无法读取！"), QStringLiteral("错误"));
    return {};
  }
  QString desc = item->ItemName().empty() ? QStringLiteral("粘贴的图片") : Q(item->ItemName());
  if (!InputBox(QStringLiteral("请填写粘贴的图片的说明："), QStringLiteral("粘贴图片"), desc,
                kDescLength))
    return {};
  desc = desc.trimmed();
  if (desc.isEmpty()) {
    InformationBox(QStringLiteral("请先先填写合适的图片说明！"), QStringLiteral("提示"));
    return {};
  }
  QStringList failures;
  // The second field, the file path, is empty, which tells Upload to take the PNG bytes instead.
  const QString references =
      Upload(code, {{QStringLiteral("粘贴的图片"), {}, png, ".png", S(desc)}}, failures);
  if (!failures.isEmpty())
    ErrorBox(QStringLiteral("以下图片没有添加：\n") + failures.join('\n'), QStringLiteral("错误"));
  return references;
}

// Sorts the files into usable and refused ones, uploads the usable ones and reports refusals and
// failures in one message, so one bad file does not hold up the others. Returns the references of
// the pictures that were stored.
QString TImageView::AddPictureFiles(const QStringList& files) {
  const TDocProp* item = ItemForPictures();
  if (item == nullptr) return {};
  const std::string code = item->ItemId();
  std::vector<Incoming> incoming;
  QStringList refused;
  for (const QString& file : files) {
    const QFileInfo info(file);
    if (!info.isFile() || !IsPictureFile(file)) {
      refused.append(info.fileName() + QStringLiteral("：不是图片文件"));
      continue;
    }
    // The size is kept as int32_t, and the cast in Upload relies on this bound: a file of
    // 2147483647 bytes passes, one byte more is refused.
    if (info.size() > INT32_MAX) {
      refused.append(info.fileName() + QStringLiteral("：文件太大"));
      continue;
    }
    // Only the last extension is dropped: "plan.v2.png" becomes "plan.v2". A name such as ".png"
    // leaves nothing, and the whole file name is used, since a description must not be empty.
    QString desc = info.completeBaseName().left(kDescLength).trimmed();
    if (desc.isEmpty()) desc = info.fileName().left(kDescLength);
    incoming.push_back({info.fileName(), file, {}, S('.' + info.suffix()), S(desc)});
  }
  if (incoming.empty()) {
    InformationBox(QStringLiteral("以下文件没有添加为图片：\n") + refused.join('\n'),
                   QStringLiteral("提示"));
    return {};
  }
  QStringList failures;
  const QString references = Upload(code, incoming, failures);
  if (!failures.isEmpty() || !refused.isEmpty())
    ErrorBox(QStringLiteral("以下文件没有添加为图片：\n") + (refused + failures).join('\n'),
             QStringLiteral("错误"));
  return references;
}

// Stores the pictures one after another under item code. A failure adds a line to failures and the
// next picture goes on, so the result may hold fewer references than there were pictures. Nothing
// already stored is taken back.
QString TImageView::Upload(const std::string& code, const std::vector<Incoming>& incoming,
                           QStringList& failures) {
  QString references;
  const auto add = [&](const Incoming& in) {
    NewImage image{code, {}, in.Ext, 0, in.Desc};
    if (in.File.isEmpty()) {
      image.Picture.Write(std::string_view(in.Png.constData(), static_cast<size_t>(in.Png.size())));
    } else if (!image.Picture.LoadFromFile(S(in.File))) {
      failures.append(in.Label + QStringLiteral("：读取文件失败"));
      return;
    }
    image.Size = static_cast<int32_t>(image.Picture.Size());
    TDocImages row;
    ImageSaveError error;
    if (!AddImage(session_, image, SessionClock(session_), row, error)) {
      failures.append(in.Label + QStringLiteral("：") + SaveFailure(error));
      return;
    }
    // Built from the row AddImage filled in, not from the local file name, so it is only possible
    // after a successful store.
    references += Q(ImageReference(session_.ImageUrlPath, row.ImageFilename(), row.ImageExt()));
  };
  if (incoming.size() == 1) {
    WithBusyWindow(window(), QStringLiteral("正在上传图片到服务器，请稍候……"), [&] {
      add(incoming.front());
      // The busy window's result is not used; add reports through failures.
      return true;
    });
  } else {
    TProgressDialog progress(window(), QStringLiteral("添加图片"));
    progress.SetRange(static_cast<int>(incoming.size()));
    progress.show();
    for (size_t i = 0; i < incoming.size(); ++i) {
      progress.SetText(QStringLiteral("正在上传图片（%1/%2）：%3")
                           .arg(i + 1)
                           .arg(incoming.size())
                           .arg(incoming[i].Label));
      // Checked before each upload, so a picture under way is finished first. Stopped at i = 2 of
      // 5, two pictures have been dealt with and the other three are listed as not added.
      if (progress.Step()) {
        for (size_t j = i; j < incoming.size(); ++j)
          failures.append(incoming[j].Label + QStringLiteral("：已停止，没有添加"));
        break;
      }
      add(incoming[i]);
      progress.SetPosition(static_cast<int>(i + 1));
    }
  }
  // Runs after a stop or a failure too, because some of the pictures may have been stored.
  ShowImgList(code);
  return references;
}

// Image data comes first: a clipboard with both a picture and files gives one pasted picture. The
// references returned are not used here, so a paste on the list adds images without touching the
// text.
void TImageView::PasteFromClipboard() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (data != nullptr && data->hasImage()) {
    PastePicture(qvariant_cast<QImage>(data->imageData()));
    return;
  }
  const QStringList files = data != nullptr ? LocalFiles(*data) : QStringList();
  if (!files.isEmpty()) {
    AddPictureFiles(files);
    return;
  }
  InformationBox(QStringLiteral("剪贴板中没有图片！"), QStringLiteral("提示"));
}

// Returning true ends the handling of the event; false lets the list treat it as usual, as with
// the other keys and with drags that carry no usable files.
bool TImageView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ImageListView && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
    PasteFromClipboard();
    return true;
  }
  if (watched != ImageListView->viewport()) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so the cast holds for both cases.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (DroppedFiles(*drag).isEmpty()) return false;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // A list of its own, captured by value below, because the data of the drop is not available
      // once the event is over. With this as the timer's context, the call is dropped if the view
      // is destroyed first.
      const QStringList files = DroppedFiles(*drop);
      if (files.isEmpty()) return false;
      drop->acceptProposedAction();
      // Not inside the drop: the source of the drag waits until it is over.
      QTimer::singleShot(0, this, [this, files] { AddPictureFiles(files); });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace arkivo
