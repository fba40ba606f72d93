#pragma once
// The filter language of datasets (TDataSet::setFilter): a condition over the fields of
// one row, evaluated in memory on the rows a dataset read.
//
//   condition := term { OR term }
//   term      := factor { AND factor }
//   factor    := NOT factor | "(" condition ")"
//              | operand IS [NOT] NULL
//              | operand [NOT] LIKE operand      (% or * any text, _ or ? one character)
//              | operand op operand              (op: = == <> != < > <= >=)
//              | operand                         (alone: a flag, true as DbToBool reads it)
//   operand   := field | [field] | "field" | 'text' ('' inside for a quote)
//              | number | NULL | TRUE | FALSE
// Keywords are read without regard to case. A "-" before a number makes it negative at
// the start of the text and after an operator, a keyword or "(".
// Evaluation is three-valued, as in SQL: a comparison or LIKE with NULL is unknown, and
// only rows whose condition is true pass. Values compare as DbCompareValues orders them
// (text without regard to case, a numeric column by value); LIKE ignores case.
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

class TDataSet;
struct TDataSetFilterNode;

// The condition of a filter text. Raises "Filtro inválido: "<text>"." for a text that is
// not one.
std::shared_ptr<TDataSetFilterNode> ParseDataSetFilter(const QString &expression);

// Binds the fields the condition names to the columns of the dataset's result (again
// after every read: the columns may have moved). Raises "Campo "X" não encontrado." for
// a field the result does not have.
void BindDataSetFilter(const TDataSetFilterNode &condition, const TDataSet &ds);
// The same for rows whose columns another owner numbers (the record sets of the forms).
void BindDataSetFilter(const TDataSetFilterNode &condition, const std::function<int(const QString &)> &fieldIndex);

// How text compares: by default without regard to case and whole ('AB*' is the text
// "AB*"). caseSensitive compares letters exactly (LIKE too); partialCompare makes a text
// constant ending in "*" on the right of = or <> stand for every text beginning with the
// part before the "*".
struct TDataSetFilterOptions {
    bool caseSensitive = false;
    bool partialCompare = false;
};

// True when the row (its values by column, and the columns' types) meets the bound
// condition.
bool DataSetFilterAccepts(const TDataSetFilterNode &condition, const QVariantList &row, const QVector<QMetaType> &types,
                          const TDataSetFilterOptions &options = {});
