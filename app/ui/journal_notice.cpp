/*
 * Takes the session's pending journal error and shows it in one error box; without a journal or an
 * error it does nothing.
 */
#include "app/ui/journal_notice.h"

#include "app/core/session.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"

namespace arkivo {

void TellJournalTrouble(TSession& session) {
  if (!session.Journal) return;
  const std::string why = session.Journal->TakeError();
  if (why.empty()) return;
  ErrorBox(QStringLiteral("本机的编辑日志无法写入，正文照常保存到服务器，但未保存的编辑和被替换的"
                          "版本不再留在本机。Error=") +
               Q(why),
           QStringLiteral("错误"));
}

}  // namespace arkivo
