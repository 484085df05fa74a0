/*
 * Builds a binding that caches its material's bumped answer, counts a null material as bumped, and
 * drops both child references when destroyed.
 */
#include "materials/MaterialBinding.h"

#include "materials/Material.h"

MaterialBinding::MaterialBinding(const Reference<Material>& material_)
    : material(material_)
    , bumped(material_.isNull() || material_->bumped())
{
}

MaterialBinding::~MaterialBinding()
{
	child_binding_b = Reference<MaterialBinding>();
	child_binding_a = Reference<MaterialBinding>();
}
