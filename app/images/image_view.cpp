#include "app/images/image_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/session.h"
#include "app/ui/qtext.h"
#include "app/ui/strip.h"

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

  ImageListView = new QTreeWidget(this);
  ImageListView->setObjectName(QStringLiteral("ImageListView"));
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
}

TImageView::~TImageView() = default;

void TImageView::ShowImgList(const std::string& code) {
  ImgList.reset();
  ImgList = TDocImagesList::Load(session_.MBA, ItemCondition(code), "ImageId", "");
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

}  // namespace arkivo
