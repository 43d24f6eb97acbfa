// Where the script-running fuzz target's scripts may write: a scratch folder of the process's own, made in the
// temporary folder and entered (unless libFuzzer's folders were given by relative names), emptied after each
// input that changed it and at exit. The folder itself stays, as the confinement keeps the process from removing
// it (a fork job's or a merge's lies in the run's temporary folder, which libFuzzer removes). Through the
// kernel's Landlock the process may then write only there and in the folders libFuzzer writes to, start no
// program (the sanitizer's symbolizer aside) and open or accept no TCP connection; files grow to 8 MB at most.
#pragma once

namespace fuzzrun
{
// Keeps the command line, to find the folders libFuzzer writes to (the corpus folder, the artifact prefix's
// folder, a fork job's features folder, a merge's control file's folder).
void sandbox_note_args(int argc, char **argv);
// Makes and enters the scratch folder and confines the process; false when the kernel cannot confine it
// (the scratch folder is still made and entered).
bool sandbox_enter();
// Empties the scratch folder when something in it changed since the last call.
void sandbox_clean();
} // namespace fuzzrun
