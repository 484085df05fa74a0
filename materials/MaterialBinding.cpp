#include "materials/MaterialBinding.h"

#include "materials/Material.h"

MaterialBinding::MaterialBinding(const Reference<Material>& material_)
    : material(material_)
{
}

MaterialBinding::~MaterialBinding()
{
	child_binding_b = Reference<MaterialBinding>();
	child_binding_a = Reference<MaterialBinding>();
}
