// The bill extract printed on request (see billprint.h).
#include "printing/billprint.h"

#include "db/appstate.h"
#include "db/connection.h"
#include "db/dataset.h"
#include "db/dialect.h"
#include "db/statements.h"
#include "printing/cashregister.h"
#include "printing/routing.h"
#include "printing/textprinter.h"
#include <QLocale>
#include "records/config.h"
#include "records/lookups.h"
#include "records/writers.h"
#include "util/errors.h"
#include "util/plural.h"

#include <QHash>
#include <algorithm>

namespace {

const QString kModificado = QStringLiteral("Lançamento modificado por outra conexão");

QHash<int, qint16> &FormasCache()
{
    static QHash<int, qint16> cache;
    return cache;
}

QString NomeDaEspecie(int especie)
{
    switch (especie) {
    case 1: return QStringLiteral("Dinheiro");
    case 2: return QStringLiteral("Cheque");
    case 3: return QStringLiteral("Cartão");
    default: return QString::number(especie);
    }
}

QString NomeDaModalidade(int indice)
{
    static const char *const nomes[] = {"lançamento", "balcão", "mesa", "apartamento", "cartão",
                                        "serviço", "delivery", "encomenda", "pedido"};
    if (indice < 0 || indice > 8)
        return QString();
    return QString::fromUtf8(nomes[indice]);
}

QString Chave(qint64 n, int digits)
{
    QString s = QString::number(n).rightJustified(digits, QLatin1Char('0'));
    return s.right(digits);
}

} // namespace

QString CartaoMascarado(const QString &numero)
{
    QString digits;
    for (QChar c : numero)
        if (c.isDigit())
            digits += c;
    if (digits.isEmpty())
        return QString();
    const int keep = std::min<int>(4, digits.size());
    return QString(digits.size() - keep, QLatin1Char('*')) + digits.right(keep);
}

void LiberaFormasDePagamentoDaEspecie() { FormasCache().clear(); }

qint16 FormaDePagamentoDaEspecie(quint8 especie, bool obrigatoria)
{
    auto it = FormasCache().constFind(especie);
    qint16 codigo = 0;
    if (it != FormasCache().constEnd()) {
        codigo = it.value();
    } else {
        const QVariant v = QueryValues(DefaultConnection(),
                                       QStringLiteral("SELECT MIN(Código) FROM FormasDePagamento WHERE (Espécie = ?) AND (Ativo = ")
                                           + SrvTrue() + QStringLiteral(")"),
                                       {int(especie)});
        codigo = qint16(DbToInt(v));
        if (codigo > 0)
            FormasCache().insert(especie, codigo);
    }
    if (codigo <= 0 && obrigatoria)
        RaiseUserError(QStringLiteral("informe uma forma de pagamento da espécie '") + NomeDaEspecie(especie)
                       + QStringLiteral("' e que esteja ativa, na tabela de formas de pagamento."));
    return codigo;
}

void ImprimeConta(qint64 conta, const QString &mensagemPromocional, qint32 vendedor, quint8 homens, quint8 mulheres,
                  quint8 criancas, Currency abatimento, double abatimentoPercentual)
{
    TCustomImpressoraDoCaixa *caixa = ImpressoraDoCaixa();
    if (!caixa)
        return;
    TConnection *conn = DefaultConnection();
    const QString conexao = QString::number(AppState.ConnectionID);
    const QString livre = QStringLiteral("  (") + SrvIsNull(QStringLiteral("ConexãoDaEmissão"), QStringLiteral("0"))
                          + QStringLiteral(" IN (0, ") + conexao + QStringLiteral("))");

    if (conta >= 1 && conta <= 9999) {
        conta = DbToInt64(QueryValues(conn,
                                      QStringLiteral("SELECT MIN(Código) FROM Lançamentos WHERE (Atendimento = ?) AND "
                                                     "(DataDeEmissão IS NULL) AND (Código >= 10000)"),
                                      {conta}));
        if (conta <= 0)
            RaiseUserError(QStringLiteral("o atendimento não tem conta aberta."));
    }
    TInfoLancamento info;
    LeLancamento(conta, info);

    if (conta > 0 && abatimentoPercentual != -1) {
        ExecSQL(conn,
                QStringLiteral("UPDATE Lançamentos SET\n  DataDeEdição = ") + SrvNow()
                    + QStringLiteral(",\n  Abatimento_Percentual = ?,\n  Abatimento = ?\nWHERE\n  (Código = ?) AND\n"
                                     "  (DataDeEmissão IS NULL) AND\n")
                    + livre,
                {abatimentoPercentual, abatimento.toDouble(), conta}, 0);
        if (RowsAffected() != 1)
            throw EBrenvo(kModificado);
    }

    const QString comissao = QStringLiteral(
        "SELECT P.Lançamento, SUM(R.PreçoTotal) PreçoTotal,\n"
        "  ROUND(CAST(SUM(CASE WHEN (64 & R.Status & L.Status) > 0 THEN R.PreçoTotal ELSE 0.00 END * "
        "(COALESCE(R.ComissaoPercentual, P.Comissão) / 100.0)) * (1 - (COALESCE(MAX(L.Abatimento_Percentual), 0) / 100.0)) "
        "AS NUMERIC(18, 4)), 2) ValorDaComissão\n"
        "FROM\n  Lançamentos L JOIN\n  Pedidos P ON L.Código = P.Lançamento JOIN\n  Pedidos_Produtos R ON P.Código = R.Pedido\n"
        "WHERE\n  (P.Natureza = -1) AND\n  (R.SubItem = 0) AND\n  (R.Qde <> 0) AND\n  (R.Fator <> 0)\nGROUP BY P.Lançamento");
    TDataSet ds(conn);
    ds.setSQL(QStringLiteral(
                  "SELECT L.Status L_Status, L.Atendimento, L.Tipo, L.Abatimento, L.DataDaInclusão Abertura, L.Frete,\n"
                  "  L.ValorDoFrete, L.Memorando, L.Cliente, L.Vendedor L_Vendedor, R.Pedido, L.DataDeRequisição,\n"
                  "  P.Vendedor P_Vendedor, P.Comissão, R.Item, R.Produto, R.QDE, R.Preço, R.PreçoTotal, R.Observações,\n"
                  "  L.Bonificacao, LV.ValorDaComissão, L.Dinheiro, L.Cheque, L.Cartão, L.Cartão_Número\n"
                  "FROM\n  Lançamentos L JOIN\n  Pedidos P ON L.Código = P.Lançamento JOIN\n"
                  "  Pedidos_Produtos R ON P.Código = R.Pedido LEFT JOIN\n  (")
              + comissao
              + QStringLiteral(") LV ON L.Código = LV.Lançamento\nWHERE\n  (L.Código = ?) AND (")
              + SrvIsNull(QStringLiteral("L.ConexãoDaEmissão"), QStringLiteral("0")) + QStringLiteral(" IN (0, ") + conexao
              + QStringLiteral(")) AND\n  (L.DataDeEmissão IS NULL) AND\n  (P.Natureza = -1) AND\n  (R.Fator <> 0) AND\n"
                               "  ((R.SubItem = 0) OR (R.Produto IN (SELECT Código FROM Produtos WHERE ")
              + SrvBitTest(QStringLiteral("Status"), 4096, false)
              + QStringLiteral(")))\nORDER BY L.Atendimento, P.Lançamento, R.Pedido, R.Item"));
    ds.setParamValues({conta});
    ds.open();
    ds.first();
    if (ds.eof())
        return;

    const int tipo = DbToInt(ds.value(QStringLiteral("Tipo")));
    const int modalidade = ModalidadeDoTipo(tipo);
    TInfoModalidade infoModalidade;
    const bool taxa = Modalidade(modalidade, infoModalidade) && infoModalidade.TaxaDeServico;
    int status = DbToInt(ds.value(QStringLiteral("L_Status"))) | 32;
    status = taxa ? (status | 64) : (status & ~64);
    const bool contar = ConfigContarOsClientes() != 0
                        && (tipo == 17 || tipo == 18 || tipo == 21);
    const bool entrega = modalidade == 6 || modalidade == 7;
    const qint32 atendimento = DbToInt(ds.value(QStringLiteral("Atendimento")));
    const Currency desconto = DbToCurrency(ds.value(QStringLiteral("Abatimento")));
    const int freteTipo = std::max(0, DbToInt(ds.value(QStringLiteral("Frete"))));
    Currency freteValor = DbToCurrency(ds.value(QStringLiteral("ValorDoFrete")));
    const Currency bonificacao = DbToCurrency(ds.value(QStringLiteral("Bonificacao")));
    Currency servico = (DbToInt(ds.value(QStringLiteral("L_Status"))) & 64)
                           ? DbToCurrency(ds.value(QStringLiteral("ValorDaComissão")))
                           : Currency();
    const Currency dinheiro = DbToCurrency(ds.value(QStringLiteral("Dinheiro")));
    const Currency cheque = DbToCurrency(ds.value(QStringLiteral("Cheque")));
    const int cartao = DbToInt(ds.value(QStringLiteral("Cartão")));
    const QString cartaoNumero = DbToText(ds.value(QStringLiteral("Cartão_Número")));

    TImpLancamento h;
    h.Modulo = mdVenda;
    h.LancamentoID = conta;
    h.Tipo = tipo;
    h.AtendimentoID = atendimento;
    h.Inclusao = DbToDateTime(ds.value(QStringLiteral("Abertura")));
    h.Requisicao = DbToDateTime(ds.value(QStringLiteral("DataDeRequisição")));
    h.Titulo = NomeDaModalidade(modalidade);
    h.SubTitulo = QStringLiteral("EXTRATO PARA SIMPLES CONFERÊNCIA");
    h.ClienteID = DbToText(ds.value(QStringLiteral("Cliente"))).trimmed().left(20);
    h.Memorando = DbToText(ds.value(QStringLiteral("Memorando"))).left(250);

    const qint32 quem = vendedor != 0 ? vendedor : qint32(AppState.User.ID);
    QStringList atendentes;
    QString ultimo;
    auto addAtendente = [&](const QString &codigo) {
        if (codigo.isEmpty() || codigo == ultimo)
            return;
        ultimo = codigo;
        TInfoPessoa p;
        if (InfoPessoa(codigo, p) && !p.PessoaNome.isEmpty() && !atendentes.contains(p.PessoaNome))
            atendentes << p.PessoaNome;
    };
    addAtendente(QString::number(quem));
    addAtendente(DbToText(ds.value(QStringLiteral("L_Vendedor"))).trimmed());

    QList<TImpProduto> linhas;
    Currency total;
    double comissaoMaior = 0;
    qint64 pedidoAnterior = -1;
    for (; !ds.eof(); ds.next()) {
        const qint64 pedido = DbToInt64(ds.value(QStringLiteral("Pedido")));
        if (pedido != pedidoAnterior) {
            pedidoAnterior = pedido;
            addAtendente(DbToText(ds.value(QStringLiteral("P_Vendedor"))).trimmed());
            comissaoMaior = std::max(comissaoMaior, DbToDouble(ds.value(QStringLiteral("Comissão"))));
        }
        const qint32 produto = DbToInt(ds.value(QStringLiteral("Produto")));
        TInfoProduto ip;
        InfoProduto(produto, ip);
        const Currency precoTotal = DbToCurrency(ds.value(QStringLiteral("PreçoTotal")));
        if (precoTotal.isZero() && !(ip.Status & 4096))
            continue;
        const Currency preco = DbToCurrency(ds.value(QStringLiteral("Preço")));
        const QString obs = entrega ? DbToText(ds.value(QStringLiteral("Observações"))).left(240) : QString();
        const bool separada = (ip.Status & 512) || ip.UN.compare(QStringLiteral("KG"), Qt::CaseInsensitive) == 0;
        TImpProduto *linha = nullptr;
        if (!entrega && !separada) {
            for (TImpProduto &l : linhas)
                if ((l.PedidoID == 0 || l.PedidoID == pedido) && l.ProdutoID == produto && l.Preco == preco
                    && l.Observacoes == obs) {
                    linha = &l;
                    break;
                }
        }
        if (!linha) {
            TImpProduto l;
            l.LancamentoID = conta;
            l.AtendimentoID = atendimento;
            if (separada) {
                l.PedidoID = pedido;
                l.Item = qint16(DbToInt(ds.value(QStringLiteral("Item"))));
            }
            l.ProdutoID = produto;
            l.ProdutoNome = ip.Descricao.left(60);
            l.Observacoes = obs;
            l.UN = ip.UN.left(5);
            l.Tributacao = ip.Tributacao.left(2);
            l.Aliquota = float(ip.Aliquota);
            l.Fator = 1;
            l.Preco = preco;
            linhas << l;
            linha = &linhas.last();
        }
        linha->Qtde += DbToDouble(ds.value(QStringLiteral("QDE")));
        linha->PrecoTotal = linha->PrecoTotal + precoTotal;
        total = total + precoTotal;
    }
    h.SubTotal = total;

    // Minimum consumption: the check-in's when it belongs to this kind of bill.
    Currency consumacao;
    TInfoCheckIn checkIn;
    if (info.ACheckIn > 0 && InfoCheckIn(info.ACheckIn, checkIn) && checkIn.Tipo == TipoDaModalidade(modalidade)
        && info.AConsumacao > Currency()) {
        consumacao = info.AConsumacao + checkIn.Ingresso_Preco - total;
        if (consumacao < Currency())
            consumacao = Currency();
    }

    servico = servico.roundedTo(2, false);
    freteValor = freteValor.roundedTo(2, false);
    const Currency totalGeral = total - desconto - bonificacao + servico + consumacao + freteValor;

    QStringList mensagem;
    if (ConfigAtendenteNoCupomFiscal()
        && !atendentes.isEmpty())
        mensagem << PluralTemplate(QStringLiteral("Atendente*s"), QLatin1Char(' '), atendentes.size())
                            .leftJustified(12, QLatin1Char('.'))
                        + QStringLiteral(": ") + atendentes.join(QStringLiteral(", "));
    if (entrega && cartao > 0) {
        TInfoFormaDePagamento f;
        if (InfoFormaDePagamento(cartao, f))
            mensagem << QStringLiteral("**CR ") + f.FormaDePagamentoNome + QStringLiteral(": ")
                            + CartaoMascarado(cartaoNumero) + QStringLiteral("\n");
    }
    if (entrega && !info.ATransportador.trimmed().isEmpty()) {
        TInfoPessoa t;
        if (InfoPessoa(info.ATransportador.trimmed(), t))
            mensagem << QStringLiteral("Entregador..: ") + t.PessoaNome;
    }
    if (contar) {
        int pessoas = homens + mulheres;
        if (pessoas == 0)
            pessoas = criancas;
        if (pessoas > 0) {
            mensagem << QStringLiteral("Pessoas.....: ") + QString::number(pessoas);
            if (pessoas > 1) {
                // Rounded up to the cent.
                const qint64 raw = totalGeral.raw();
                const qint64 porPessoa = raw >= 0 ? (raw + pessoas * 100 - 1) / (pessoas * 100)
                                                  : -((-raw) / (pessoas * 100));
                const QString v = QLocale(QLocale::Portuguese, QLocale::Brazil)
                                      .toString(double(porPessoa) / 100.0, 'f', 2);
                mensagem << QStringLiteral("Vr p/ pessoa: R$ ") + v;
            }
        }
    }
    if (!mensagemPromocional.isEmpty()) {
        if (!mensagem.isEmpty())
            mensagem << QString(caixa->Colunas(), QLatin1Char('-'));
        mensagem << mensagemPromocional;
    }
    h.Mensagem = mensagem.join(QLatin1Char('\n')).left(2048);

    TTextPrinter *impressora = nullptr;
    TInfoAtendimento ia;
    if (atendimento > 0 && InfoAtendimento(atendimento, ia) && ia.Ambiente != 0) {
        TInfoUnidadeAmbiente ua;
        if (UnidadeAmbiente(UnidadeAtual(), ia.Ambiente, ua) && !ua.Impressora_Configuracao.isEmpty())
            impressora = TextPrinterByParams(ua.Impressora_Configuracao, nullptr);
    }

    // The write-back and the print are one unit: the flags say "extract printed" only when
    // the printer took the document.
    conn->beginTrans();
    try {
        ExecSQL(conn,
                QStringLiteral("UPDATE Lançamentos SET\n  DataDeEdição = ") + SrvNow()
                    + QStringLiteral(",\n  Status = ?,\n  Vendedor = ?,\n  Homens = ?,\n  Mulheres = ?,\n  Crianças = ?\n"
                                     "WHERE\n  (Código = ?) AND\n  (DataDeEmissão IS NULL) AND\n")
                    + livre,
                {status, QString::number(quem), int(homens), int(mulheres), int(criancas), conta}, 0);
        if (RowsAffected() != 1)
            throw EBrenvo(kModificado);

        caixa->Pedido_Abre(mdVenda, TRelatorio(trConferencia), conta, atendimento, false);
        if (!entrega)
            std::stable_sort(linhas.begin(), linhas.end(), [](const TImpProduto &a, const TImpProduto &b) {
                auto key = [](const TImpProduto &p) {
                    return Chave(p.AtendimentoID, 5) + Chave(p.LancamentoID, 7) + Chave(p.PedidoID, 7) + Chave(p.Item, 7)
                           + Chave(p.ProdutoID, 7);
                };
                return key(a) < key(b);
            });
        for (const TImpProduto &l : linhas)
            caixa->Pedido_Produto(l);
        caixa->Pedido_Totaliza(total, Currency(), desconto, Currency(), freteTipo, freteValor, comissaoMaior, servico,
                               consumacao, bonificacao);
        if (modalidade == 6) {
            auto paga = [&](int forma, Currency valor) {
                TImpPagamento pg;
                pg.FormaDePagamentoID = qint16(forma);
                pg.Valor = valor;
                caixa->Pedido_Paga(pg);
            };
            if (dinheiro > Currency())
                paga(FormaDePagamentoDaEspecie(1, true), dinheiro);
            if (cheque > Currency())
                paga(FormaDePagamentoDaEspecie(2, true), cheque);
            if (cartao > 0) {
                Currency resto = totalGeral - dinheiro - cheque;
                if (resto < Currency())
                    resto = Currency();
                paga(cartao, resto);
            }
        }
        TDataSet planos(conn);
        planos.setSQL(QStringLiteral("SELECT P.PlanoDePagamento, SUM(P.ValorPago) ValorPago\nFROM Lançamentos_PlanosDePagamento P\n"
                                     "WHERE (P.Lançamento = ?) AND ((P.Status & 1) = 0)\nGROUP BY P.PlanoDePagamento\n"
                                     "ORDER BY P.PlanoDePagamento"));
        planos.setParamValues({conta});
        planos.open();
        for (planos.first(); !planos.eof(); planos.next()) {
            TInfoPlanoDePagamento plano;
            InfoPlanoDePagamento(DbToInt(planos.value(0)), plano);
            TImpPagamento pg;
            pg.FormaDePagamentoID = qint16(plano.FormaDePagamento);
            pg.FormaDePagamento2 = plano.Descricao.left(64);
            pg.Valor = DbToCurrency(planos.value(1));
            caixa->Pedido_Paga(pg);
        }
        caixa->Pedido_Fecha(impressora, h);
        conn->commitTrans();
    } catch (...) {
        if (conn->inTransaction())
            conn->rollbackTrans();
        throw;
    }
}
