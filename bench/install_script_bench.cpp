// Writes the Linux installer script for one attempt, as the program would, so that
// bench/install-store-files.sh can time real installs:
//   install_script_bench STAGING PROGRAM BACKUP PACKAGE NONCE SCRIPT LOG
#include <fstream>
#include <iostream>

#include "update/uHallBoardUpdate.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::cerr << "usage: install_script_bench STAGING PROGRAM BACKUP PACKAGE NONCE SCRIPT LOG\n";
    return 2;
  }
  hb::TInstallerInputs in;
  in.Staging = argv[1];
  in.ProgramFolder = argv[2];
  in.Backup = argv[3];
  in.Package = argv[4];
  in.Nonce = argv[5];
  in.LogPath = argv[7];
  in.Started = hb::InstallerStartedMarker(argv[6]);
  in.ProcessId = 999999999; // no such process: nothing to wait for
  in.VersionCode = 3;
  in.HealthSeconds = 1;
  std::ofstream(argv[6], std::ios::binary) << hb::ShInstallerText(in);
  return 0;
}
