/*
 * Reads one remote picture when the window is first shown, displays it at full size and can save
 * it to a local file. RemoteFileName must be set before showing, because showEvent reads it then.
 * The bytes stay in ImageStream, and Button1Click writes those same bytes, so a saved copy is not
 * encoded again. loaded_ and the state of Button1 keep saving off until a read has succeeded.
 */
#include "app/images/view_image_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/session.h"
#include "app/ui/boxes.h"
#include "app/ui/busy_window.h"
#include "app/ui/qtext.h"

namespace arkivo {

TViewImageForm::TViewImageForm(TSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
  setWindowTitle(QStringLiteral("查看图片"));
  resize(842, 553);
  setModal(true);
  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
  ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1 = new QLabel;
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ScrollBox1->setWidget(Image1);  // not resizable: the label keeps the picture's size
  auto* strip = new QWidget(this);
  strip->setFixedHeight(72);
  Button1 = new QPushButton(QStringLiteral("另存为"), strip);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setEnabled(false);  // nothing to save before a read succeeded
  Button2 = new QPushButton(QStringLiteral("关闭"), strip);
  Button2->setObjectName(QStringLiteral("Button2"));
  auto* row = new QHBoxLayout(strip);
  row->addWidget(Button1);
  row->addStretch();
  row->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ScrollBox1, 1);
  layout->addWidget(strip);
  connect(Button1, &QPushButton::clicked, this, &TViewImageForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TViewImageForm::~TViewImageForm() = default;

void TViewImageForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (read_) return;
  // Set before the read, so another show event does not start a second one. It also stays set
  // after a failure: showing the window again does not retry.
  read_ = true;
  const bool ok = WithBusyWindow(this, QStringLiteral("正在从服务器读取图片，请稍候……"), [this] {
    return session_.Files.ReadFile(RemoteFileName, ImageStream);
  });
  if (!ok) {
    // Drops whatever part arrived before the failure; loaded_ stays false.
    ImageStream.Clear();
    ErrorBox(QStringLiteral("从服务器读取图片内容失败！"), QStringLiteral("错误"));
    return;
  }
  QPixmap picture;
  // No copy is made: the picture is decoded before loadFromData returns, while ImageStream still
  // holds the memory.
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(ImageStream.Memory()),
                              static_cast<qsizetype>(ImageStream.Size()));
  picture.loadFromData(bytes);  // the format from the content
  Image1->setPixmap(picture);
  // The scroll area does not resize its widget, so the label must take the picture's size itself
  // for the scroll range to fit.
  Image1->adjustSize();
  loaded_ = true;
  Button1->setEnabled(true);
}

void TViewImageForm::Button1Click() {
  if (!loaded_) return;
  // Searching for separators as well as the dot keeps a dot in a folder name from counting:
  // "a.b/photo" stops at the slash and has no extension, while "a/b.c.png" gives ".png".
  const size_t dot = RemoteFileName.find_last_of("./\\");
  const std::string ext =
      dot != std::string::npos && RemoteFileName[dot] == '.' ? RemoteFileName.substr(dot) : "";
  const QString filter = ext.empty() ? QStringLiteral("所有文件 (*)")
                                     : QStringLiteral("图片文件 (*%1);;所有文件 (*)").arg(Q(ext));
  const QString file = FileChooser().SaveFile(
      this, {QStringLiteral("另存图片"), filter, Q(session_.AppDir), Q(ext)});
  // An empty name means that no file was chosen, so nothing is written or reported.
  if (file.isEmpty()) return;
  if (!ImageStream.SaveToFile(S(file)))
    return ErrorBox(QStringLiteral("另存图片到") + file + QStringLiteral("失败！"),
                    QStringLiteral("错误"));
  InformationBox(QStringLiteral("另存图片到") + file + QStringLiteral("成功！"),
                 QStringLiteral("提示"));
}

}  // namespace arkivo
