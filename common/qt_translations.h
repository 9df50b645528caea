#pragma once

class QCoreApplication;

// Qt's own texts (the standard buttons "OK", "Cancel", "Yes", "No", the file
// dialogs, the context menus of edit fields) in Russian, whatever the
// desktop's language: both programs speak only Russian. The translations come
// from Qt's own catalogue (Debian's qt6-translations-l10n); without it the
// texts stay as Qt has them and the program goes on. Returns whether the
// catalogue was found. Call once, after the application object exists.
bool LoadQtTranslations(QCoreApplication& app);
