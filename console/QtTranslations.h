#pragma once
// Qt's own texts (the standard buttons of a confirmation, the context menu
// of a text field) in the operator's language. The room's own texts are
// Chinese, so where the system's language has no Qt translation (English,
// the C locale), Qt's Chinese one is taken, and a 是/否 question is never
// answered with "Yes"/"No".

class QCoreApplication;

// Installs the translation into the application; false when none could be
// loaded (Debian's package qt6-translations-l10n is missing).
bool installQtTranslations(QCoreApplication &app);
