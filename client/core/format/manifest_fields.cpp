/*
 * Ties the JSON keys of the manifest to the members of its records, so that one generic walk can
 * decode them all. findField() picks the entry for a key, the entry's function turns a record into
 * the address of the member, and the entry's type says how to write there. clearList() and
 * storedLimit() serve the list members by the kind of their elements. Records and lists pass as
 * void*, so the caller must always pair a pointer with the right Rec.
 */
#include "core/format/manifest_fields.h"

#include "base/text.h"
#include "core/format/manifest.h"

namespace krv::manifest_fields {

namespace {

// Each member gets its own instance with one common signature, which is what lets a plain table
// hold them. The cast checks nothing: `record` must point to an R.
template <class R, auto Member>
void* member(void* record) {
  return &(static_cast<R*>(record)->*Member);
}

// The fourth entry names the record inside, for a Record or a List. A key without a row here is
// reported as an unknown field.
const FieldDef kManifestFields[] = {
    {"format", FType::Int, member<Manifest, &Manifest::Format>},
    {"updated", FType::Text, member<Manifest, &Manifest::Updated>},
    {"client", FType::Record, member<Manifest, &Manifest::Client>, Rec::Client},
    {"championships", FType::List, member<Manifest, &Manifest::Championships>, Rec::Championship},
};
const FieldDef kClientFields[] = {
    {"latestVersion", FType::Text, member<ClientUpdate, &ClientUpdate::LatestVersion>},
    {"releaseUrl", FType::Text, member<ClientUpdate, &ClientUpdate::ReleaseURL>},
};
const FieldDef kChampionshipFields[] = {
    {"id", FType::Text, member<Championship, &Championship::ID>},
    {"name", FType::Text, member<Championship, &Championship::Name>},
    {"season", FType::Text, member<Championship, &Championship::Season>},
    {"description", FType::Text, member<Championship, &Championship::Description>},
    {"active", FType::OptBool, member<Championship, &Championship::Active>},
    {"isActive", FType::OptBool, member<Championship, &Championship::IsActive>},
    {"packages", FType::List, member<Championship, &Championship::Packages>, Rec::Package},
};
const FieldDef kPackageFields[] = {
    {"basePackageId", FType::Text, member<Package, &Package::BasePackageID>},
    {"source", FType::Text, member<Package, &Package::Source>},
    {"iconUrl", FType::Text, member<Package, &Package::IconURL>},
    {"id", FType::Text, member<Package, &Package::ID>},
    {"name", FType::Text, member<Package, &Package::Name>},
    {"kind", FType::Text, member<Package, &Package::Kind>},
    {"version", FType::Text, member<Package, &Package::Version>},
    {"description", FType::Text, member<Package, &Package::Description>},
    {"installMode", FType::Text, member<Package, &Package::InstallMode>},
    {"url", FType::Text, member<Package, &Package::URL>},
    {"archiveSha256", FType::Text, member<Package, &Package::ArchiveSHA256>},
    {"size", FType::Int, member<Package, &Package::Size>},
    {"files", FType::List, member<Package, &Package::Files>, Rec::File},
};
const FieldDef kFileFields[] = {
    {"path", FType::Text, member<FileSpec, &FileSpec::Path>},
    {"sha256", FType::Text, member<FileSpec, &FileSpec::SHA256>},
    {"size", FType::Int, member<FileSpec, &FileSpec::Size>},
};

}  // namespace

// The spans cover constant tables that live as long as the program, so the pointers findField()
// returns stay valid.
std::span<const FieldDef> fieldsOf(Rec r) {
  switch (r) {
    case Rec::Manifest:
      return kManifestFields;
    case Rec::Client:
      return kClientFields;
    case Rec::Championship:
      return kChampionshipFields;
    case Rec::Package:
      return kPackageFields;
    case Rec::File:
      return kFileFields;
  }
  return {};
}

// An exact key match first, then one without regard to ASCII letter case.
const FieldDef* findField(Rec r, std::string_view key) {
  for (const FieldDef& f : fieldsOf(r)) {
    if (f.key == key) return &f;
  }
  // Reached only without an exact match: "ID" finds "id" here.
  for (const FieldDef& f : fieldsOf(r)) {
    if (equalFoldAscii(f.key, key)) return &f;
  }
  return nullptr;
}

const char* typeName(FType t) {
  switch (t) {
    case FType::Text:
      return "string";
    case FType::Int:
      return "integer";
    case FType::OptBool:
      return "boolean";
    case FType::Record:
      return "object";
    case FType::List:
      return "array";
  }
  return "value";
}

// `elem` must be the vector's real element type. The kinds that no list holds do nothing.
void clearList(Rec elem, void* list) {
  switch (elem) {
    case Rec::Championship:
      static_cast<std::vector<Championship>*>(list)->clear();
      break;
    case Rec::Package:
      static_cast<std::vector<Package>*>(list)->clear();
      break;
    case Rec::File:
      static_cast<std::vector<FileSpec>*>(list)->clear();
      break;
    default:
      break;
  }
}

// A count, not a last index: with 101, indices 0 to 100 are stored.
std::size_t storedLimit(Rec elem) {
  switch (elem) {
    case Rec::Championship:
      return 201;
    case Rec::Package:
      return 101;
    case Rec::File:
      return 25'001;
    default:
      return 0;
  }
}

}  // namespace krv::manifest_fields
