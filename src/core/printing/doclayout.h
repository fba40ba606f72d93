#pragma once
// The text-mode document layout of the cash-register printer: what Pedido_Fecha prints
// (TCustomImpressoraDoCaixa::Internal_PedidoFecha, Cabecalho, Rodape, EjectDoc, defined in
// doclayout.cpp) and the helpers it shares with the production tickets.
//
// A document, in order: the drawer (unless a conference), the header (a new "#IDC" document
// number, the company block, the identification line, the title in double width, the
// subtitle, " NÃO É DOCUMENTO FISCAL " on sales documents of narrow printers), the body
// (unit, sector, category, the customer and delivery blocks, registered name, memo,
// information lines, request / emission dates, seller, carrier, initial information), the
// items, the totals with their adjustments, the payments with change or the amount still
// missing, and the footer (message, the ID line or " CONTROLE INTERNO "); then the eject
// with NumeroDeVias(module) + ViasAdicionais copies (at least one).
//
// The heading's SegmentosNI leaves parts out (2 the company's address, 4 the header after
// the company block and the footer's ID line, 8 the date and seller lines, 16 the items,
// 32 totals and payments, 64 the message); sales documents add more through
// "ComprovanteDeVendasSimples". Nothing is printed or ejected when NaoImprimir is set.
//
// Widths: C is the printer's Columns, S its ColumnsScaled in the current print mode. No
// position is ever left of column 0, and a value that would overlap text already on its
// row goes to the next row. Texts that come from the database (names, addresses, memo,
// messages, observations) are printed without control characters.
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The display form of a term: the global value of the key named by the term in section
// "NOMENCLATURAS" when it is not empty, else the term. Kept for the life of the process
// (matched without regard to case) until the caches are released (ReleaseAllCaches).
QString Nomenclatura(const QString &termo);

// The sales class of a customer: "A", "B" or "C" from the ranking of the customers by the
// total of their bills issued in the last "VENDAS" / "ClassificaçãoDias" days (default 30;
// bills of kinds 16 to 64 with a customer). A customer's place is the share of the total
// sold to the customers ranked above him, in whole percent (rounded down): "A" within
// ClassificaçãoA2 .. ClassificaçãoA1 (0 .. 80), "B" within ClassificaçãoB1 ..
// ClassificaçãoB2 (81 .. 95), "C" otherwise and for a customer outside the ranking; an
// empty code or "0" gives empty text. The ranking is read again after ten minutes or when
// the day changes, or after the caches are released.
QString ClasseDeVenda(const QString &cliente);

// The company identification printed by the header and the footer (the first row of
// Parâmetros), read once per process (again after the caches are released).
struct TDadosDaEmpresa {
    QString NomeFantasia;
    QString RazaoSocial;
    QString Endereco;
    qint32 EnderecoNumero = 0;
    QString EnderecoComplemento;
    QString EnderecoBairro;
    QString EnderecoCidade;
    QString EnderecoUF;
    qint32 EnderecoCEP = 0;
    QString Telefones;
    QString FAX;
    QString EMail;
};
const TDadosDaEmpresa &DadosDaEmpresa();

// A text from the database made safe for a printed line: every control character (line
// breaks included) becomes a blank.
QString TextoImprimivel(const QString &text);
// Lines of at most `width` characters: line breaks end a line, a line breaks at its last
// blank within the width, a word longer than the width is cut. Control characters become
// blanks. A width below 1 gives the lines unbroken.
QStringList QuebraTexto(const QString &text, int width);
// The CEP as "00.000-000".
QString FormataCEP(qint32 cep);
