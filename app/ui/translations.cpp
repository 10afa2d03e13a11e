#include "app/ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace arkivo {

namespace {

// The editor component ships no Chinese catalogue: the texts of its context menu are given here,
// worded as Qt's own Chinese catalogue words those of a text box.
class TEditorMenuTranslator final : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                    int /*n*/) const override {
    if (context == nullptr || sourceText == nullptr || qstrcmp(context, "QsciScintilla") != 0)
      return {};
    static const struct {
      const char* source;
      const char* text;
    } kTexts[] = {{"&Undo", "撤消(&U)"},   {"&Redo", "重做(&R)"},  {"Cu&t", "剪切(&T)"},
                  {"&Copy", "复制(&C)"},   {"&Paste", "粘贴(&P)"}, {"Delete", "删除"},
                  {"Select All", "全选"}, {"Select all", "全选"}};
    for (const auto& t : kTexts)
      if (qstrcmp(sourceText, t.source) == 0) return QString::fromUtf8(t.text);
    return {};
  }
};

}  // namespace

int LoadQtTranslations(QCoreApplication& app) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  int installed = 0;
  for (const char* name : {"qtbase_zh_CN", "qtwebengine_zh_CN"}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QString::fromLatin1(name), folder) && app.installTranslator(translator))
      ++installed;
    else
      delete translator;
  }
  if (app.installTranslator(new TEditorMenuTranslator(&app))) ++installed;
  return installed;
}

}  // namespace arkivo
