#pragma once

#include "utils/RefCounted.h"
#include "utils/Reference.h"

#include <cstdint>
#include <vector>

class Material;

// What one object binds to one of its materials: the UV set each texture unit reads (666 for units no
// parameter samples directly) and, for a blend, its children's bindings. Filled by Material::bindUVSets,
// then only read; the material is fixed at construction.
class MaterialBinding final : public RefCounted
{
public:
	static constexpr uint32_t UNUSED_UV_SET = 666;

	explicit MaterialBinding(const Reference<Material>& material_);
	~MaterialBinding() override;

	Reference<Material> material;
	// The material's bumped(), read once here so hit queries skip a bump-free material's bump.
	bool bumped;
	std::vector<uint32_t> uv_set_indices;
	Reference<MaterialBinding> child_binding_a;
	Reference<MaterialBinding> child_binding_b;
};
