// Tables written by other programs (testdata/README.md says which and how).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/tables/tables.h"
#include "platform/tables/testing/current_field.h"
#include "platform/tables/testing/table_env.h"

namespace platform::tables {
namespace {

using testing::CurrentField;

// Each test copies one fixture table into its own directory, then opens it in work area 1 under
// the alias "t" before reading its fields.
class FixturesTest : public testing::TableEnv {
 protected:
  // Copies the table (and its memo file) into the test's directory and opens it.
  WorkArea* Open(const std::string& base, const std::string& memo_ext = "") {
    // An empty memo extension is skipped, so a table without memos copies only its .dbf.
    for (std::string ext : {std::string(".dbf"), memo_ext}) {
      if (ext.empty()) continue;
      std::filesystem::copy_file(std::string(TABLES_TESTDATA) + "/" + base + ext, base + ext);
      // copy_file keeps the source's permission bits, so owner write is added in case the test
      // data is read-only.
      std::filesystem::permissions(base + ext, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }
    SelectNumber(1);
    EXPECT_TRUE(Use(base, "t")) << base;
    // A clean open raises no error record.
    EXPECT_TRUE(handler_->records.empty());
    return areas_.current();
  }
  // The named field of the current record as text. A missing or non-string field fails the test
  // and gives "".
  std::string Field(const char* name) {
    std::optional<run::Value> v = CurrentField(areas_, name);
    EXPECT_TRUE(v && v->is_string()) << name;
    return v && v->is_string() ? v->string() : "";
  }
};

TEST_F(FixturesTest, LibreOfficeBiblioWithDbtMemos) {
  WorkArea* t = Open("biblio", ".dbt");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->record_count(), 20u);
  EXPECT_EQ(t->fields().size(), 32u);
  EXPECT_EQ(t->record_length(), 3737u);
  EXPECT_EQ(t->fields()[0].name, "IDENTIFIER");
  // Names are looked up without regard to case: the descriptor holds "IDENTIFIER", and it is asked
  // for here as "Identifier".
  std::string id = Field("Identifier");
  EXPECT_EQ(id.size(), 254u);
  EXPECT_EQ(id.substr(0, 6), "ARJ00 ");
  EXPECT_EQ(Field("AUTHOR"), "Artymiak, Jacek");
  EXPECT_TRUE(CurrentField(areas_, "AUTHOR")->is_memo());
  EXPECT_EQ(Field("ANNOTE"), "");  // a block holding 1A 1A only
  Skip(3);
  EXPECT_EQ(Field("AUTHOR"), "Gautier, Sophie");
  int walked = 0;
  // Walking all 20 records and reading two memos from each must add no error record.
  for (areas_.GoTop(); !areas_.Eof(); Skip(1)) {
    Field("AUTHOR");
    Field("TITLE");
    ++walked;
  }
  EXPECT_EQ(walked, 20);
  EXPECT_TRUE(handler_->records.empty());
}

TEST_F(FixturesTest, VisualFoxProWithFptAndADeletedRecord) {
  // With DELETED on, Skip passes over the record marked deleted.
  SetDeleted(true);
  WorkArea* t = Open("vfp9_30_memo", ".fpt");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->record_count(), 3u);
  EXPECT_EQ(t->record_length(), 51u);
  EXPECT_EQ(Field("CHAR"), "Text1     ");
  EXPECT_EQ(Field("MEMO").substr(0, 24), "Memo of record 1. Which ");
  EXPECT_DOUBLE_EQ(CurrentField(areas_, "NUM")->number().AsDouble(), 999.5);
  EXPECT_EQ(CurrentField(areas_, "NUM")->number().decimals, 2);
  EXPECT_EQ(CurrentField(areas_, "ID")->AsInteger(), 1);
  EXPECT_EQ(CurrentField(areas_, "DATE")->date(), run::DateFromYmd(2021, 10, 11));
  EXPECT_TRUE(CurrentField(areas_, "TIME")->is_date());
  Skip(1);  // record 2 is marked deleted
  EXPECT_EQ(areas_.Recno(), 3u);
  EXPECT_EQ(Field("MEMO"), "Memo of record 3");
  Skip(1);
  EXPECT_TRUE(areas_.Eof());
}

TEST_F(FixturesTest, FptWithBlockSizeOne) {
  WorkArea* t = Open("vfp9_memo_bs1", ".fpt");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->record_count(), 5u);
  EXPECT_EQ(Field("NOTES"), "Some notes here\r\n");
  Skip(1);
  EXPECT_EQ(Field("NOTES"), "");
  Skip(1);
  EXPECT_EQ(Field("CODE"), "b1        ");
  EXPECT_EQ(Field("NOTES"), "sdf gsdf gds fg dsfg sdf gsd fg sdf gsd fg sd g\r\n");
}

// The stored name fills the descriptor's name bytes without a closing NUL. It reads as DRAINAGE91,
// and no longer name is taken.
TEST_F(FixturesTest, ElevenByteNameWithoutNul) {
  WorkArea* t = Open("watershed-11chars");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->record_count(), 33u);
  EXPECT_NE(t->FindField("drainage91"), nullptr);
  EXPECT_EQ(t->FindField("DRAINAGE910"), nullptr);
  EXPECT_EQ(Field("DRAINAGE91"), "coastal             ");
  // Stored as "1.10042642493e+009": numeric text has no exponent, so the
  // reading stops at the "e".
  run::Value area = *CurrentField(areas_, "SHAPE_AREA");
  EXPECT_DOUBLE_EQ(area.number().AsDouble(), 1.10042642493);
  EXPECT_EQ(area.number().decimals, 11);
}

TEST_F(FixturesTest, FoxProF5WrittenByPythonDbf) {
  SetDeleted(true);
  WorkArea* t = Open("foxpro_f5", ".fpt");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->record_count(), 3u);
  EXPECT_EQ(Field("NOME"), "Cafe                ");
  EXPECT_EQ(Field("OBS"), "Primeira nota");
  EXPECT_TRUE(CurrentField(areas_, "ATIVO")->logical());
  Skip(1);  // "Acucar" is marked deleted
  EXPECT_EQ(Field("NOME"), "Leite               ");
  EXPECT_EQ(Field("OBS"), std::string(700, 'x'));
  EXPECT_DOUBLE_EQ(CurrentField(areas_, "PRECO")->number().AsDouble(), -1.5);
  // Only T, t, Y and y read as true, so "?" is false.
  EXPECT_FALSE(CurrentField(areas_, "ATIVO")->logical());  // stored as "?"
  // With DELETED off, GoTo reaches record 2, whose mark still reports it deleted.
  SetDeleted(false);
  t->GoTo(2);
  EXPECT_EQ(Field("OBS"), "");
  // A date field that is not eight digits reads as the empty date.
  EXPECT_TRUE(CurrentField(areas_, "DATA")->date().empty());
  EXPECT_EQ(t->Deleted(), true);
}

TEST_F(FixturesTest, CharacterFieldOf300) {
  WorkArea* t = Open("dbase3", ".dbt");
  ASSERT_NE(t, nullptr);
  // For type C the decimals byte is the high byte of the length: a stored 44 with a high byte of 1
  // gives 44 + 256 = 300.
  EXPECT_EQ(t->fields()[0].length, 300);
  EXPECT_EQ(Field("NOME"), std::string(300, 'A'));
  EXPECT_EQ(Field("OBS"), "memo de dbase");
  EXPECT_EQ(CurrentField(areas_, "QTD")->AsInteger(), 7);
  Skip(1);
  EXPECT_EQ(Field("NOME"), "B" + std::string(299, ' '));
  // A blank numeric field reads as 0.
  EXPECT_EQ(CurrentField(areas_, "QTD")->AsInteger(), 0);
  EXPECT_EQ(Field("OBS"), "");
}

}  // namespace
}  // namespace platform::tables
