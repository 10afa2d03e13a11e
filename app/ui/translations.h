// The interface is Chinese whatever the machine's locale: Qt's own texts (standard buttons, file
// choosers, the context menus of text boxes) are loaded in Chinese at start.
#pragma once

class QCoreApplication;

namespace arkivo {

// Installs Qt's Chinese translations from Qt's translations folder; a missing file is no error
// (the texts then stay Qt's own). Answers how many catalogues were installed.
int LoadQtTranslations(QCoreApplication& app);

}  // namespace arkivo
