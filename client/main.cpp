#include <cstdio>

#include "platform/env.h"
#include "tool/descriptor.h"
#include "tool/entry.h"
#include "ui/native_client.h"

int main(int argc, char** argv) {
  krv::env::prepareStdio();
  krv::EntryServices services;
  services.runWindow = krv::runNativeClient;
  services.describePackage = krv::runDescriptorTool;
  return krv::runEntry(krv::env::arguments(argc, argv), argc > 0 ? argv[0] : "krv-client", services,
                       stdout, stderr);
}
