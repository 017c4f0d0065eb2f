// The instruction tables: the translator's match patterns must not overlap unless the earlier row is the
// more specific one, no field of the test assembler may lie inside its own fixed bits, and every form the
// assembler encodes (with random field values) must be claimed by the translator row of the same name.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "nvn/maxwell/maxwell_asm.h"
#include "nvn/maxwell/maxwell_internal.h"

TEST(MaxwellTables, TranslatorPatternsOverlapOnlyInDefinedOrder) {
  int n = 0;
  const mx_row *rows = mx_table(&n);
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) {
      uint64_t mi = mx_row_mask(&rows[i]), mj = mx_row_mask(&rows[j]);
      uint64_t vi = mx_row_value(&rows[i]), vj = mx_row_value(&rows[j]);
      bool overlap = ((vi ^ vj) & mi & mj) == 0;
      if (!overlap) continue;
      // First match wins: the earlier row must be strictly more specific, or the later one is dead.
      bool earlier_narrower = (mi & mj) == mj && mi != mj;
      EXPECT_TRUE(earlier_narrower) << rows[i].name << " overlaps " << rows[j].name;
    }
}

TEST(MaxwellTables, AssemblerFieldsStayOutOfTheirFixedBits) {
  for (const auto &f : mxa_forms()) {
    uint64_t fixed = mxa_fixed_mask(f), seen = 0;
    for (const auto &fl : f.fields) {
      uint64_t m = mxa_field_mask(fl);
      EXPECT_EQ(m & fixed, 0u) << f.name << "." << fl.name << " lies in the fixed bits";
      EXPECT_EQ(m & seen, 0u) << f.name << "." << fl.name << " overlaps another field";
      seen |= m;
    }
  }
}

TEST(MaxwellTables, AssemblerFormsOverlapOnlyInsideAWiderForm) {
  // FFMA's constant-B form lies inside FSET's constant form; the wider form's fields must then leave the
  // narrower one's fixed bits alone, so it never encodes the other's words.
  const auto &forms = mxa_forms();
  for (size_t i = 0; i < forms.size(); i++)
    for (size_t j = 0; j < forms.size(); j++) {
      if (i == j) continue;
      uint64_t mi = mxa_fixed_mask(forms[i]), mj = mxa_fixed_mask(forms[j]);
      if (((mxa_fixed_value(forms[i]) ^ mxa_fixed_value(forms[j])) & mi & mj) != 0) continue;
      ASSERT_TRUE(mi != mj && ((mi & mj) == mj || (mi & mj) == mi))
          << forms[i].name << " and " << forms[j].name << " can encode the same word";
      if ((mi & mj) != mi) continue;  // i is the wider one
      uint64_t fields = 0;
      for (const auto &fl : forms[i].fields) fields |= mxa_field_mask(fl);
      EXPECT_NE(~fields & (mj & ~mi) & (mxa_fixed_value(forms[j]) ^ mxa_fixed_value(forms[i])), 0u)
          << forms[i].name << " can encode " << forms[j].name;
    }
}

TEST(MaxwellTables, EveryAssembledFormIsClaimedByItsRow) {
  std::mt19937_64 rng(7);
  for (const auto &f : mxa_forms()) {
    for (int k = 0; k < 200; k++) {
      uint64_t w = mxa(f.name);
      for (const auto &fl : f.fields) w = (w & ~mxa_field_mask(fl)) | (rng() & mxa_field_mask(fl));
      const mx_row *row = mx_lookup(w);
      ASSERT_NE(row, nullptr) << f.name << " word " << std::hex << w << " is claimed by no row";
      EXPECT_STREQ(row->name, f.name) << std::hex << w;
    }
  }
}

TEST(MaxwellTables, EveryTranslatorRowHasAnAssemblerForm) {
  int n = 0;
  const mx_row *rows = mx_table(&n);
  for (int i = 0; i < n; i++) {
    const mxa_form *f = mxa_find(rows[i].name);
    ASSERT_NE(f, nullptr) << rows[i].name;
    // The two readings agree on which bits are fixed.
    EXPECT_EQ(mxa_fixed_mask(*f), mx_row_mask(&rows[i])) << rows[i].name;
    EXPECT_EQ(mxa_fixed_value(*f), mx_row_value(&rows[i])) << rows[i].name;
  }
}
