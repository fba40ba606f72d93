#pragma once
// The product categories in the table browser ("Categorias").
#include "gui/forms/fmdb.h"

class QLineEdit;

class T_fmDBCategorias : public T_fmDB {
    Q_OBJECT
public:
    explicit T_fmDBCategorias(QWidget *parent = nullptr);
    QLineEdit *edCodigo = nullptr;
    QLineEdit *edDescricao = nullptr;
    QLineEdit *edSigla = nullptr;
};
