#pragma once

// Whether a crash of this process may leave a core file, which holds whatever the process had in memory: the
// decrypted text of an encrypted library too. Password managers opt out the same way.
namespace platform::core_dumps {

// Keeps this process out of core dumps (not dumpable, which also refuses debuggers that would attach, and a
// core size limit of 0, which the programs it starts from then on inherit), or, with false, lets it be dumped
// again with the limit and the dumpable state it had before. Process-wide, as the kernel's settings it
// changes; any thread.
void keepOut(bool out);

// Whether the kernel would write a core file of this process now: dumpable, with a core size limit above 0.
bool allowed();

} // namespace platform::core_dumps
