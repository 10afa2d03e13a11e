// The interface is Chinese whatever the machine's locale: Qt's own texts (standard buttons, file
// choosers, the context menus of text boxes and of the editor) are loaded in Chinese at start.
#pragma once

class QCoreApplication;

namespace arkivo {

// Installs Qt's Chinese translations from Qt's translations folder (a missing file is no error:
// the texts then stay Qt's own) and the Chinese texts of the body editor's context menu, which
// its component does not ship. Answers how many catalogues were installed.
int LoadQtTranslations(QCoreApplication& app);

}  // namespace arkivo
