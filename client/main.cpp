#include <cstdio>

#include "platform/host.h"
#include "tool/descriptor.h"
#include "tool/entry.h"
#include "ui/native_client.h"

int main(int argc, char** argv) {
  krv::host::prepareStdio();
  krv::EntryServices services;
  services.runWindow = krv::runNativeClient;
  services.describePackage = krv::runDescriptorTool;
  return krv::runEntry(krv::host::arguments(argc, argv), argc > 0 ? argv[0] : "krv-client", services,
                       stdout, stderr);
}
