/*
 * Wraps ReadSite in a progress window that lasts as long as the read, and hands the result, the
 * snapshot and the error on as they come.
 */
#include "app/maintenance/site_reading.h"

#include <QCoreApplication>

#include "app/core/session.h"
#include "app/ui/progress.h"

namespace arkivo {

bool ReadSiteWithProgress(QWidget* parent, TSession& session, const QString& caption,
                          const QString& objectName, bool keepBodies, SiteSnapshot& site,
                          std::string& error) {
  TProgressDialog progress(parent, caption);
  progress.setObjectName(objectName);
  progress.SetText(QStringLiteral("正在读取条目和正文……"));
  progress.SetRange(0);
  progress.show();
  QCoreApplication::processEvents();
  SiteReadOptions options;
  options.KeepBodies = keepBodies;
  options.Cache = session.Scans.get();
  // The total first comes with these calls; until then the range stays 0.
  options.Progress = [&progress](int done, int total) {
    progress.SetText(QStringLiteral("正在读取条目的正文（%1/%2）……").arg(done).arg(total));
    progress.SetRange(total);
    progress.SetPosition(done);
    // Step() is true once a stop is asked for, so false goes back to ReadSite.
    return !progress.Step();
  };
  return ReadSite(session, site, error, options);
}

}  // namespace arkivo
