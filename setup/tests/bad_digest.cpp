// A built-in digest that no payload matches, for the damaged-payload test build.
namespace krv::setup {
extern const char kPayloadDigest[] =
    "0000000000000000000000000000000000000000000000000000000000000000";
}
