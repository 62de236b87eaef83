// SPDX-License-Identifier: MIT
// The model's tests scan real folders in temporary places, exports and remote folders through the
// service the program installs: the chooser, installed before any test runs. Tests of faults put
// a service of their own over it (SetFileSystemServiceForTests).
#include <gtest/gtest.h>

#include "platform/routing/ServiceChooser.h"

int main(int argc, char** argv) {
  bramblet::InstallServiceChooser();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
