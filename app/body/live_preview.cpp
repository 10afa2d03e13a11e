#include "app/body/live_preview.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace arkivo {

namespace {

// A page is handed to the engine as one address of its own text, which the engine takes up to
// 2 MB long.
constexpr qsizetype kLargestPage = 2 * 1024 * 1024 - 64 * 1024;

}  // namespace

QString BrowserEngineRefusal() {
  // As root the engine's sandbox refuses to start and takes the whole program down with it,
  // unless the sandbox was turned off on purpose.
  if (geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
      qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--no-sandbox")) ||
      QCoreApplication::arguments().contains(QStringLiteral("--no-sandbox")))
    return {};
  return QStringLiteral("实时预览无法启动：以 root 身份运行时浏览器引擎的沙箱不能使用"
                        "（设置环境变量 QTWEBENGINE_DISABLE_SANDBOX=1 可关闭沙箱）。");
}

TLivePreview::TLivePreview(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LivePreview"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  notice_ = new QLabel(this);
  notice_->setObjectName(QStringLiteral("PreviewNotice"));
  notice_->setWordWrap(true);
  notice_->hide();
  layout->addWidget(notice_);
  pause_.setSingleShot(true);
  pause_.setInterval(kPauseMs);
  if (const QString refusal = BrowserEngineRefusal(); !refusal.isEmpty()) {
    notice_->setText(refusal);
    notice_->show();
    layout->addStretch();
    return;
  }
  view_ = new QWebEngineView(this);
  view_->setObjectName(QStringLiteral("PreviewView"));
  view_->setAccessibleName(QStringLiteral("实时预览"));
  layout->addWidget(view_, 1);
  connect(view_->page(), &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            if (status != QWebEnginePage::NormalTerminationStatus)
              Fail(QStringLiteral("实时预览无法显示：浏览器引擎的页面进程未能运行。"));
          });
  connect(view_, &QWebEngineView::loadFinished, this, [this](bool) {
    if (scroll_ > 0)
      view_->page()->runJavaScript(QStringLiteral("window.scrollTo(0, %1);").arg(scroll_));
  });
  connect(&pause_, &QTimer::timeout, this, &TLivePreview::Show);
}

TLivePreview::~TLivePreview() = default;

void TLivePreview::SetText(const QString& html, const QUrl& base) {
  html_ = html;
  base_ = base;
  pause_.start();  // again from the start at every keystroke
}

void TLivePreview::ShowNow() {
  pause_.stop();
  Show();
}

void TLivePreview::Show() {
  if (view_ == nullptr) return;
  if (html_.toUtf8().size() > kLargestPage) {
    notice_->setText(QStringLiteral("正文超过 2 MB，实时预览不再更新。"));
    notice_->show();
    return;
  }
  notice_->hide();
  view_->show();
  // Where the reader was, read before the page is replaced and restored once it is drawn.
  const QString html = html_;
  const QUrl base = base_;
  view_->page()->runJavaScript(QStringLiteral("window.scrollY"), [this, html, base](const QVariant& y) {
    if (y.isValid()) scroll_ = y.toDouble();
    ++shown_;
    view_->setHtml(html, base);
  });
}

void TLivePreview::Fail(const QString& why) {
  pause_.stop();
  if (view_ != nullptr) view_->hide();
  notice_->setText(why);
  notice_->show();
}

}  // namespace arkivo
