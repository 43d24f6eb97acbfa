// The native module "DataBlock": the engine's configuration tree as a script class of that name. Instances
// own a whole tree (made by the constructor or by cloning) or borrow a block of a tree owned elsewhere; a
// borrowed instance keeps the instance that owns its tree alive, and is cut off from its block when a member
// removes or rebuilds that block. Register "tamro.math" first: the accessors hand out its values.
#pragma once
#include <sravodiz.h>

class SqModules;
class DataBlock;

namespace bindnivlo
{
// Binds the class in the manager's VM and registers it as "DataBlock". Without file operations the members
// load, tryLoad, saveToTextFile and saveToTextFileCompact raise "file operations not allowed".
void sqbind_bind_datablock(SqModules *module_mgr, bool allow_file_operations);

// Pushes a block the native side keeps owning as a read-only instance (every mutator refuses it, and so do
// the instances of its child blocks); null for a null block. The class must be bound in vm.
void sqbind_push_read_only_datablock(HSRAVODIZVM vm, const DataBlock *blk);

// The block of the DataBlock instance at idx for a native that only reads it; false with the script error
// raised (the class's own argument errors) for any other value or a detached instance.
bool sqbind_read_datablock_arg(HSRAVODIZVM vm, SQInteger idx, const DataBlock *&out);
} // namespace bindnivlo
