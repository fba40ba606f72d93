#pragma once
// A list report of the products by sector (code, description, unit, price), built on the
// list report: previewed, printed, saved as PDF or exported from its preview.
#include "gui/reports/rl.h"

class TConnection;

// The report form, ready to preview (criteria: the sector's code when above 0).
std::unique_ptr<T_RL> RelatorioDeProdutos(int setor = 0, TConnection *connection = nullptr, QWidget *parent = nullptr);
// Opens its preview and closes the form (which audits it when configured).
void MostraRelatorioDeProdutos(QWidget *owner = nullptr);
