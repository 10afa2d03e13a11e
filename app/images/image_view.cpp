#include "app/images/image_view.h"


#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/images.h"
#include "app/core/session.h"
#include "app/images/edit_image_form.h"
#include "app/images/view_image_form.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"
#include "app/ui/strip.h"
#include "catalogue/sql.h"

namespace arkivo {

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
  const struct {
    const char* name;
    const char* caption;
    int width;
  } left[] = {{"BitBtn1", "添加", 79}, {"BitBtn2", "修改", 79}, {"BitBtn3", "删除", 79}},
    right[] = {{"BitBtn6", "查看图片", 96}, {"BitBtn5", "引用图片", 117}, {"BitBtn4", "刷新", 79}};
  for (const auto& b : left) buttons_.push_back(BarButton(strip, b.name, b.caption, b.width));
  for (QAbstractButton* b : buttons_) row->addWidget(b);
  row->addStretch();
  for (const auto& b : right) {
    buttons_.push_back(BarButton(strip, b.name, b.caption, b.width));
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
  const int widths[] = {60, 180, 200, 100, 100};
  for (int i = 0; i < 5; ++i) ImageListView->setColumnWidth(i, widths[i]);
  ImageListView->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  ImageListView->headerItem()->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(ImageListView, 1);
  connect(ImageListView, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (SelectedImage(nullptr) != nullptr) View();
  });
}

TImageView::~TImageView() = default;

void TImageView::ShowImgList(const std::string& code) {
  ImgList.reset();
  ImgList = ReadImages(session_, code);
  if (!ImgList)
    ErrorBox(QStringLiteral("读取条目 %1 的图片列表失败！Error=%2")
                 .arg(Q(code), Q(session_.MBA.GetLastError())),
             QStringLiteral("错误"));
  ImageListView->setUpdatesEnabled(false);
  ImageListView->clear();
  const int count = ImgList ? ImgList->Count() : 0;
  for (int i = 0; i < count; ++i) {
    const TDocImages& image = ImgList->Items(i);
    auto* row = new QTreeWidgetItem(
        QStringList{QString::number(image.ImageId()), Q(image.ImageFilename()),
                    Q(image.ImageDesc()), Q(image.ImageExt()), QString::number(image.ImageSize())});
    row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    ImageListView->addTopLevelItem(row);
  }
  ImageListView->setUpdatesEnabled(true);
  if (counted_) counted_(count);
}

void TImageView::Clear() {
  ImgList.reset();
  ImageListView->clear();
}

void TImageView::FitColumns() {
  const double c = ImageListView->viewport()->width();
  ImageListView->setColumnWidth(1, static_cast<int>(std::lround((c - 285) * 7 / 19)));
  ImageListView->setColumnWidth(2, static_cast<int>(std::lround((c - 285) * 12 / 19)));
}

void TImageView::Wire(std::function<const TDocProp*()> selectedItem,
                      std::function<void(const QString&)> insertText) {
  selected_item_ = std::move(selectedItem);
  insert_text_ = std::move(insertText);
}

TDocImages* TImageView::SelectedImage(const char* hint) const {
  const QList<QTreeWidgetItem*> rows = ImageListView->selectedItems();
  if (rows.isEmpty()) {
    if (hint != nullptr) InformationBox(QString::fromUtf8(hint), QStringLiteral("提示"));
    return nullptr;
  }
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
    if (!ImgList) return;
  }
  TEditImageForm form(session_, window());
  form.EditMode = 1;
  form.ItemId = item->ItemId();
  form.ItemName = item->ItemName();
  form.NextId = NextImageId(ImgList.get());
  form.exec();
  if (form.Saved || form.Changed) ShowImgList(form.ItemId);
}

void TImageView::Change() {
  TDocImages* image = SelectedImage("请先选中需要修改的图片记录！");
  if (image == nullptr) return;
  const TDocProp* item = selected_item_ ? selected_item_() : nullptr;
  TEditImageForm form(session_, window());
  form.EditMode = 2;
  form.ItemId = image->ItemId();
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
  insert_text_(Q(ImageReference(session_.ImageUrlPath, image->ImageFilename(), image->ImageExt())));
}

void TImageView::View() {
  const TDocImages* image = SelectedImage("请先选中需要查看的图片记录！");
  if (image == nullptr) return;
  TViewImageForm viewer(session_, window());
  viewer.RemoteFileName = RemoteImageFile(session_, *image);
  viewer.exec();
}

}  // namespace arkivo
