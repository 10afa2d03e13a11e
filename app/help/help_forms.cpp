/*
 * Builds the about window and the read-me window, and holds the guide text that the second one
 * shows. Each constructor puts its whole window together and takes a callback that its contact
 * button runs, while its close button accepts the dialog. The widgets belong to the dialog through
 * Qt's parent ownership, and the callback lives on in the signal connection, so neither class
 * needs fields of its own.
 */
#include "app/help/help_forms.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/banner.h"

namespace arkivo {

// With CustomizeWindowHint the default title bar buttons are off and only the title is asked for,
// so the button at the bottom is the visible way out.
TAboutForm::TAboutForm(QWidget* parent, std::function<void()> contact)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("关于Arkivo..."));
  // The picture takes 253 of the 319 pixels; the remaining 66 hold the line, the buttons, the
  // spacing and the bottom margin. A change of one height needs the others adjusted.
  setFixedSize(579, 319);
  auto* picture = new QLabel(this);
  picture->setPixmap(BannerPixmap(579, 253, QStringLiteral("资料联机发布工具")));
  picture->setFixedHeight(253);
  picture->setAccessibleName(QStringLiteral("资料联机发布工具"));
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  auto* contactButton = new QPushButton(QStringLiteral("联系我们"), this);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(contactButton);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 8, 8);
  layout->addWidget(picture);
  layout->addWidget(line);
  layout->addLayout(buttons);
  // The callback is captured by value because the parameter is gone once the constructor returns.
  // It is called without a test, so the caller must pass a callable one.
  connect(contactButton, &QPushButton::clicked, this, [contact] { contact(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

TReadmeForm::TReadmeForm(QWidget* parent, std::function<void()> contact)
    : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Arkivo工具说明"));
  resize(821, 505);
  auto* text = new QPlainTextEdit(ReadmeText(), this);
  text->setReadOnly(true);
  text->setAccessibleName(QStringLiteral("工具说明"));
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* strip = new QWidget(this);
  strip->setFixedHeight(65);
  auto* contactButton = new QPushButton(QStringLiteral("联系我们"), strip);
  auto* close = new QPushButton(QStringLiteral("关闭"), strip);
  auto* buttons = new QHBoxLayout(strip);
  buttons->addWidget(contactButton);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  // The stretch of 1 gives the text all the height gained by resizing; the strip stays at 65.
  layout->addWidget(text, 1);
  layout->addWidget(strip);
  connect(contactButton, &QPushButton::clicked, this, [contact] { contact(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// Adjacent literals are joined into one string, so a line of the guide ends only at \r\n, not
// where a literal ends.
QString ReadmeText() {
  return QStringLiteral(
      "一、系统用途\r\n"
      "    本系统用于建设和维护一个联机资料网站，由三部分组成：\r\n"
      "    1. 资料数据库：保存资料目录、各条目的正文、图片信息和站点设置；\r\n"
      "    2. 本工具（Arkivo）：编辑人员用它建立资料目录、编写正文、上传图片和维护站点；\r\n"
      "    3. "
      "Web查询脚本：部署在中间件服务器的Web目录中，把数据库中的记录生成网页，供读者浏览。\r\n"
      "\r\n"
      "二、使用方法\r\n"
      "    1. "
      "首次使用时，通过“配置”菜单的“建表并初始化”在数据库中建立资料数据表，并部署查询脚本；\r\n"
      "    2. 在左侧目录树中逐级建立资料条目，在右侧编辑器中编写各条目的正文；\r\n"
      "    3. 把查询脚本的网址（资料目录下的 getdoctree.kri）发布给读者即可在线阅读。\r\n"
      "\r\n"
      "三、操作说明\r\n"
      "    1. "
      "配置与登录：启动时在登录窗口输入中间件账号和密码；服务器地址和端口可用“设置”按钮修改；\r\n"
      "    2. 规划编码结构：条目编号按“目录结构”分段，例如 22233 表示五级，各级分别占 "
      "2、2、2、3、3 位；\r\n"
      "    3. 添加条目与正文：用“本层加”“下层加”“插入”建立条目，在编辑器中编写正文后“保存”；\r\n"
      "    4. 图片：在图片列表中添加图片，再用“引用图片”把图片标记插入正文；\r\n"
      "    5. 预览：用“预览”在浏览器中查看当前条目发布后的页面；\r\n"
      "    6. 部署查询脚本：建表时会把 scripts 目录中的查询脚本写入数据库编号后上传到服务器。\r\n"
      "\r\n"
      "四、注意事项\r\n"
      "    1. 资料目录位于服务器的Web目录中，图片保存在其下的 images 子目录；\r\n"
      "    2. 查询脚本与一个数据库绑定，更换数据库后需要重新部署；\r\n"
      "    3. 建表语句按 SQL Server 语法编写，其他数据库需相应调整。\r\n");
}

}  // namespace arkivo
