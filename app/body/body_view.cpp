#include "app/body/body_view.h"

#include <Qsci/qscilexerhtml.h>
#include <Qsci/qsciscintilla.h>

#include <QVBoxLayout>

#include "app/core/session.h"
#include "app/ui/qtext.h"

namespace arkivo {

TBodyView::TBodyView(TSession& session, QWidget* parent) : QWidget(parent), session_(session) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Editor = new QsciScintilla(this);
  Editor->setObjectName(QStringLiteral("Editor"));
  auto* lexer = new QsciLexerHTML(Editor);
  QFont mono(QStringLiteral("Monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPointSize(10);
  lexer->setDefaultFont(mono);
  Editor->setLexer(lexer);
  Editor->setUtf8(true);
  Editor->setEdgeMode(QsciScintilla::EdgeLine);
  Editor->setEdgeColumn(120);
  Editor->setMarginWidth(0, QStringLiteral("00000"));
  Editor->setMarginLineNumbers(0, true);
  layout->addWidget(Editor);
}

void TBodyView::ShowDocContent(const std::string& code) {
  auto doc = TDocuments::Load(session_.MBA, ItemCondition(code));
  Editor->setText(doc ? Q(doc->ItemContent()) : QString());
}

void TBodyView::Clear() {
  Editor->clear();
}

}  // namespace arkivo
