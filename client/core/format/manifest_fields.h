// The keys of a manifest's records as the client reads them, and where each
// lands in the records: shared by the client's decoder and the
// administrators' check, so that both read the same keys the same way.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace krv::manifest_fields {

enum class Rec { Manifest, Client, Championship, Package, File };
enum class FType { Text, Int, OptBool, Record, List };

struct FieldDef {
  std::string_view key;
  FType type;
  void* (*ptr)(void* record);
  Rec rec = Rec::Manifest;  // the record of a Record field or of a List's elements
};

std::span<const FieldDef> fieldsOf(Rec r);

// An exact key match first, then one without regard to ASCII letter case.
const FieldDef* findField(Rec r, std::string_view key);

// Empties a List field's vector of `elem` records.
void clearList(Rec elem, void* list);

// Elements of a list the decoder keeps: one past the validation limit,
// which the rules then refuse. The administrators' check reads those
// beyond for their own errors only.
std::size_t storedLimit(Rec elem);

// The JSON type word of a field's type, as the decoder's messages name it.
const char* typeName(FType t);

}  // namespace krv::manifest_fields
