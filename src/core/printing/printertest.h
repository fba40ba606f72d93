#pragma once
// The printer test of the printer configuration dialog, also run by `brenvod --print-test`.
#include <QString>

class TTextPrinter;

// Prints the test page on `printer`: the title in double size, a bar code, the normal,
// bold, italic and enlarged lines and their condensed forms, separators; then ejects the
// page with the cut and sends the drawer code (printed when the printer is flushed or
// freed). Raises the printing exceptions.
void ImprimeTesteDeImpressora(TTextPrinter &printer);

// The "Teste >>" button: with "CÓPIAS" -1 only tells the user that nothing prints;
// otherwise creates a printer from `params`, prints the test page and flushes the drawer
// code. Raises the printing exceptions and the errors of printer creation.
void TestaImpressora(const QString &params);
