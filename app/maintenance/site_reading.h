// Reading the whole site for the windows that check it: behind a modal progress window with a
// stop, so that nothing else talks to the server meanwhile.
#pragma once

#include <QString>
#include <string>

#include "app/core/sitecheck.h"

class QWidget;

namespace arkivo {

// False with the reason in error (kSiteReadStopped when the user stopped it).
bool ReadSiteWithProgress(QWidget* parent, TSession& session, const QString& caption,
                          const QString& objectName, bool keepBodies, SiteSnapshot& site,
                          std::string& error);

}  // namespace arkivo
