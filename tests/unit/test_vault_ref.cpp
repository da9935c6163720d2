#include <gtest/gtest.h>

#include "vault/vault_ref.hpp"

using namespace qm_vaviz;

TEST(VaultRefParse, Table) {
  struct Case {
    const char* input;
    const char* result;  // the JSON answer or the error text
  };
  // The first # ends the id, so "c#f#g/h" has the field "f#g/h", and the first slash before it
  // ends the org, so "a/b" stays whole as an id. In "oc#f/x" the slash comes after the #, so it
  // separates nothing. Parts are taken as written: %41 is not decoded and case is kept, though the
  // scheme itself must be lower case.
  const Case cases[] = {
      {"vault://acme/cred-1#password", R"({"org":"acme","credential_id":"cred-1","field":"password"})"},
      {"vault://acme/a/b#f", R"({"org":"acme","credential_id":"a/b","field":"f"})"},
      {"vault://acme//b#f", R"({"org":"acme","credential_id":"/b","field":"f"})"},
      {"vault://Ac me/%41\xc3\xa9#F", "{\"org\":\"Ac me\",\"credential_id\":\"%41\xc3\xa9\",\"field\":\"F\"}"},
      {"vault://acme/c#f#g/h", R"({"org":"acme","credential_id":"c","field":"f#g/h"})"},
      {"vault://o/c?x=1#f", R"({"org":"o","credential_id":"c?x=1","field":"f"})"},
      {"", "invalid vault ref: missing vault:// scheme"},
      {" vault://o/c#f", "invalid vault ref: missing vault:// scheme"},
      {"Vault://o/c#f", "invalid vault ref: missing vault:// scheme"},
      {"VAULT://o/c#f", "invalid vault ref: missing vault:// scheme"},
      {"vault://o/c", "invalid vault ref: missing #field"},
      {"vault://#f", "invalid vault ref: missing org/credentialId"},
      {"vault://oc#f/x", "invalid vault ref: missing org/credentialId"},
      {"vault://o/c#", "invalid vault ref: empty component"},
      {"vault:///c#f", "invalid vault ref: empty component"},
      {"vault://o/#f", "invalid vault ref: empty component"},
  };
  for (const Case& c : cases) {
    VResult<VaultRef> ref = VaultRef::parse(c.input);
    EXPECT_EQ(ref ? codec::write(*ref) : ref.error().display(), c.result) << c.input;
  }
}
