// The native module "tamro.math": the engine's math value types (points, colours, the affine matrix, the
// quaternion and the 2D Catmull-Rom spline builder) as script classes whose instances hold their value
// inline, and the rotation and remapping functions. Register it before any module that hands out math
// values (DataBlock does).
#pragma once

class SqModules;

namespace bindnivlo
{
// Binds the thirteen classes in the manager's VM and registers their table with the free functions as
// "tamro.math"; a failed binding step is reported through the assertion hook and registration goes on.
void sqbind_bind_tamro_math(SqModules *module_mgr);
} // namespace bindnivlo
