#include <cstdio>

#include "app/native_client.h"
#include "core/descriptor.h"
#include "core/entry.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  krv::env::prepareStdio();
  krv::EntryServices services;
  services.runWindow = krv::runNativeClient;
  services.describePackage = krv::runDescriptorTool;
  return krv::runEntry(krv::env::arguments(argc, argv), argc > 0 ? argv[0] : "krv-client", services,
                       stdout, stderr);
}
