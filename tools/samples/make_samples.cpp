// Writes the sample pair of tables the demo runs on: samples/m206.dbf and
// samples/qvt_precos.dbf. Run it again after changing the records below; the
// output is committed.
//
// The descriptions are in code page 850, as the program's console shows them.
// The price table holds three descriptions the item master does not have (one
// only as a deleted record, one that differs in case, one missing), so a run
// shows the miss line three times.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/tables/testing/table_writer.h"

using platform::tables::testing::FieldSpec;
using platform::tables::testing::MakeTable;
using platform::tables::testing::RecordSpec;

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "samples";
  std::vector<FieldSpec> item_fields = {
      {"C001", 'C', 6}, {"C030", 'C', 40}, {"C031", 'C', 3}, {"N010", 'N', 10, 2}};
  std::vector<RecordSpec> items = {
      {{"000101", "CAFE TORRADO E MOIDO 500G", "PC", "18.90"}},
      {{"000102", "ACUCAR CRISTAL 1KG", "PC", "4.79"}},
      {{"000103", "FEIJAO PRETO TIPO 1 1KG", "PC", "8.49"}},
      {{"000104", "ARROZ AGULHINHA TIPO 1 5KG", "PC", "27.90"}},
      {{"000105", "OLEO DE SOJA 900ML", "UN", "7.99"}},
      {{"000106", "SAL REFINADO 1KG", "PC", "2.59"}, '*'},
      {{"000107", "LEITE INTEGRAL UHT 1L", "UN", "5.49"}},
      {{"000108", "SAB\xc7O EM P\xe0 1KG", "CX", "12.90"}},
      {{"000109", "MACARRAO ESPAGUETE N 8 500G", "PC", "4.29"}},
      {{"000110", "BISCOITO MAIZENA PACOTE ECONOMICO 400 GR", "PC", "6.99"}},
  };
  std::vector<FieldSpec> price_fields = {
      {"CODIGO", 'C', 6}, {"DESCRICAO", 'C', 50}, {"PRECO", 'N', 10, 2}};
  std::vector<RecordSpec> prices = {
      {{"000101", "CAFE TORRADO E MOIDO 500G", "19.50"}},
      {{"000102", "ACUCAR CRISTAL 1KG", "4.99"}},
      {{"000106", "SAL REFINADO 1KG", "2.69"}},
      {{"000104", "ARROZ AGULHINHA TIPO 1 5KG", "28.50"}},
      {{"000105", "oleo de soja 900ml", "8.29"}},
      {{"000199", "PRODUTO DESCONTINUADO", "1.00"}, '*'},
      {{"000108", "SAB\xc7O EM P\xe0 1KG", "13.40"}},
      {{"000110", "BISCOITO MAIZENA PACOTE ECONOMICO 400 GRAMAS", "7.20"}},
      {{"000111", "MANTEIGA COM SAL 200G", "11.90"}},
      {{"000109", "MACARRAO ESPAGUETE N 8 500G", "4.49"}},
  };
  MakeTable(dir, "m206", item_fields, items);
  MakeTable(dir, "qvt_precos", price_fields, prices);
  std::printf("wrote %s/m206.dbf and %s/qvt_precos.dbf\n", dir.c_str(), dir.c_str());
  return 0;
}
