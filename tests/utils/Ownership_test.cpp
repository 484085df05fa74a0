/*
 * Checks when the owning types of utils free what they hold: two intrusive references, a singleton
 * holder, a name map, a 2D array and a vector. Counted objects get the address of a counter on the
 * test's stack and increment it in their destructors, so a release shows up as a number at an
 * exact point. That counter is declared ahead of the references, since locals die in reverse
 * order. Alignment and capacity are read directly from the containers, and leaks or double frees
 * that no assertion can see are left to ASan.
 */
#include "utils/AlignedRef.h"
#include "utils/Array2d.h"
#include "utils/NameMap.h"
#include "utils/RefCounted.h"
#include "utils/Reference.h"
#include "utils/SSE.h"
#include "utils/Singleton.h"
#include "utils/Vec4f.h"
#include "utils/Vector.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

// Counts live instances and deletions.
struct Counted : public RefCounted
{
	explicit Counted(int* deletions_)
	    : deletions(deletions_)
	{
	}
	~Counted() override { ++*deletions; }
	// Borrowed, so the counter must outlive the object. The implicit copy constructor copies this
	// pointer, so a copied object reports to the same counter.
	int* deletions;
};

struct DerivedCounted : public Counted
{
	using Counted::Counted;
};

// An aligned object whose RefCounted base is not at its start.
struct Padding
{
	virtual ~Padding() {}
	char pad[40];
};
// With 8-byte pointers, the vtable pointer and pad fill 48 bytes, so the RefCounted part begins 48
// bytes into the block. Freeing needs the address of the whole object, not that of its RefCounted
// base.
struct alignas(16) AlignedThing : public Padding, public RefCounted
{
	explicit AlignedThing(int* deletions_)
	    : deletions(deletions_)
	{
	}
	~AlignedThing() override { ++*deletions; }
	Vec4f v;
	int* deletions;
};

} // namespace

TEST(Ownership, ReferenceDeletesAfterLastRelease)
{
	int deletions = 0;
	{
		Reference<Counted> a(new Counted(&deletions));
		EXPECT_EQ(a->getRefCount(), 1);
		{
			Reference<Counted> b = a;
			EXPECT_EQ(a->getRefCount(), 2);
			Reference<Counted> c;
			c = b;
			EXPECT_EQ(a->getRefCount(), 3);
		}
		EXPECT_EQ(deletions, 0);
		EXPECT_EQ(a->getRefCount(), 1);

		// The count is 1 here, so an assignment that released the old object before taking the new
		// one would delete the very object it is about to hold.
		const Reference<Counted>& self = a;
		a = self;
		EXPECT_EQ(a->getRefCount(), 1);
		EXPECT_EQ(deletions, 0);

		// Assigning another object releases the old one.
		a = Reference<Counted>(new Counted(&deletions));
		EXPECT_EQ(deletions, 1);
		EXPECT_EQ(a->getRefCount(), 1);

		// The temporary Reference<DerivedCounted> gives up its share at the end of this statement,
		// which brings the count back to 1.
		Reference<Counted> from_derived = Reference<DerivedCounted>(new DerivedCounted(&deletions));
		EXPECT_EQ(from_derived->getRefCount(), 1);
	}
	// Three deletions: the first object when it was replaced, then its replacement and the derived
	// object at the end of the block.
	EXPECT_EQ(deletions, 3);

	Reference<Counted> null;
	EXPECT_TRUE(null.isNull());
	Reference<Counted> null2 = null;
	EXPECT_EQ(null2.getPointer(), nullptr);
}

TEST(Ownership, CopiedObjectStartsWithItsOwnCount)
{
	int deletions = 0;
	Reference<Counted> a(new Counted(&deletions));
	// If the copy took over the count of 1, b would raise it to 2 and its release would never
	// reach zero, leaking the object.
	Reference<Counted> b(new Counted(*a));
	EXPECT_EQ(a->getRefCount(), 1);
	EXPECT_EQ(b->getRefCount(), 1);
}

TEST(Ownership, AlignedRefDestroysAndFreesTheStorage)
{
	int deletions = 0;
	{
		// Placement new separates the storage from the object, so the last release has to run the
		// destructor and also give back the aligned block; a plain delete does not match this
		// allocation.
		void* const mem = SSE::alignedMalloc(sizeof(AlignedThing), 16);
		AlignedRef<AlignedThing, 16> a(new(mem) AlignedThing(&deletions));
		AlignedRef<AlignedThing, 16> b = a;
		b = b;
		EXPECT_EQ(a->getRefCount(), 2);
		a = AlignedRef<AlignedThing, 16>();
		EXPECT_EQ(deletions, 0);
		EXPECT_EQ(b->getRefCount(), 1);
	}
	EXPECT_EQ(deletions, 1); // and ASan sees the block freed with the right address
}

namespace
{
struct Service : public Singleton<Service>
{
	int value = 3;
};
} // namespace

TEST(Ownership, SingletonInstance)
{
	EXPECT_EQ(Singleton<Service>::instance, nullptr);
	// The instance pointer is static and outlives the test. Without the destroy below, the null
	// check above would fail when the tests are repeated in one process.
	Singleton<Service>::install(std::make_unique<Service>());
	EXPECT_EQ(Service::instance->value, 3);
	Singleton<Service>::destroy();
	EXPECT_EQ(Singleton<Service>::instance, nullptr);
}

TEST(Ownership, NameMap)
{
	NameMap<int> m;
	m.insert("b", 2);
	m.insert("a", 1);
	// Inserting an existing key overwrites its value, unlike std::map::insert, which would keep
	// the 2.
	m.insert("b", 5);
	EXPECT_TRUE(m.isInserted("a"));
	EXPECT_FALSE(m.isInserted("x"));
	EXPECT_EQ(m.getValue("b"), 5);
	m.getValue("a") = 7;
	EXPECT_EQ(m.getValue("a"), 7);
	try
	{
		m.getValue("x");
		FAIL();
	}
	catch(const NameMapExcep& e)
	{
		EXPECT_EQ(e.what(), "key 'x' not found");
	}

	int deletions = 0;
	{
		NameMap<Reference<Counted>> refs;
		refs.insert("m", new Counted(&deletions));
		refs.insert("m", new Counted(&deletions)); // replaces and releases the first
		EXPECT_EQ(deletions, 1);
	}
	EXPECT_EQ(deletions, 2);

	NameMap<Counted*> ptrs;
	ptrs.removeAndDeleteAll();
	ptrs.insert("one", new Counted(&deletions));
	// A null entry is deleted harmlessly, so the counter rises by one, from 2 to 3.
	ptrs.insert("null", nullptr);
	ptrs.removeAndDeleteAll();
	EXPECT_EQ(deletions, 3);
	EXPECT_FALSE(ptrs.isInserted("one"));
}

TEST(Ownership, Array2dLayoutResizeAndCopies)
{
	Array2d<int> a(4, 3);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a.getData()) % 64, 0u);
	for(size_t y = 0; y < 3; ++y)
		for(size_t x = 0; x < 4; ++x)
			a.elem(x, y) = int(10 * x + y);
	// Rows are contiguous: element (x, y) is at x + width * y, so (1, 2) is at index 9 and holds
	// 10 * 1 + 2 = 12.
	EXPECT_EQ(a.getData()[1 + 4 * 2], 12);

	Array2d<int> copy(a);
	EXPECT_NE(copy.getData(), a.getData());
	copy.elem(0, 0) = -1;
	EXPECT_EQ(a.elem(0, 0), 0);

	a.resize(2, 5);
	EXPECT_EQ(a.getWidth(), 2u);
	EXPECT_EQ(a.getHeight(), 5u);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a.getData()) % 64, 0u);
	// Checks the overlap of old and new sizes. The narrower width moves elements, for instance (0,
	// 1) from index 4 to index 2, so copying the block as a whole would scramble them.
	for(size_t y = 0; y < 3; ++y)
		for(size_t x = 0; x < 2; ++x)
			EXPECT_EQ(a.elem(x, y), int(10 * x + y));

	a = copy; // different size: reallocates
	EXPECT_EQ(a.getWidth(), 4u);
	EXPECT_EQ(a.elem(0, 0), -1);
	a.elem(3, 2) = 99;
	a = copy; // same size: copies in place
	EXPECT_EQ(a.elem(3, 2), 32);
	const Array2d<int>& self = a;
	a = self;
	EXPECT_EQ(a.elem(3, 2), 32);

	Array2d<double> empty(0, 7);
	EXPECT_EQ(empty.getData(), nullptr);
	Array2d<double> empty_copy = empty;
	EXPECT_EQ(empty_copy.getData(), nullptr);

	Array2d<std::string> strings(2, 2);
	strings.elem(1, 1) = std::string(100, 'x');
	Array2d<std::string> strings2 = strings;
	strings.resize(3, 3);
	EXPECT_EQ(strings.elem(1, 1), std::string(100, 'x'));
	EXPECT_EQ(strings2.elem(1, 1), std::string(100, 'x'));
}

TEST(Ownership, VectorGrowth)
{
	struct Case
	{
		size_t start, need, capacity;
	};
	// These capacities match the larger of the need and one and a half times the old capacity,
	// rounded down: 10 gives 15 for a need of 11, but 40 for a need of 40, and 1 or 3 cannot grow
	// by half past the need.
	const Case cases[] = {{10, 11, 15}, {10, 40, 40}, {0, 1, 1}, {1, 2, 2}, {3, 4, 4}};
	for(const Case& c : cases)
	{
		qz::Vector<int, 4> v;
		v.reserve(c.start);
		EXPECT_EQ(v.capacity(), c.start);
		v.resize(c.need);
		EXPECT_EQ(v.capacity(), c.capacity) << c.start << " -> " << c.need;
		EXPECT_EQ(v.size(), c.need);
	}

	qz::Vector<Vec4f, 64> aligned;
	for(int i = 0; i < 100; ++i)
	{
		aligned.push_back(Vec4f(float(i), 0, 0, 1));
		ASSERT_EQ(reinterpret_cast<uintptr_t>(aligned.data()) % 64, 0u);
	}
	EXPECT_EQ(aligned[57].x, 57.0f);

	qz::Vector<int, 16> ints;
	ints.resize(3);
	EXPECT_EQ(ints[0] + ints[1] + ints[2], 0); // value-initialised
	ints[1] = 5;
	for(int i = 0; i < 20; ++i)
		ints.push_back(ints[1]); // an element of the vector itself, across reallocations
	EXPECT_EQ(ints.back(), 5);

	qz::Vector<int, 16> other;
	other = ints;
	EXPECT_EQ(other.size(), ints.size());
	EXPECT_NE(other.data(), ints.data());
	other = other;
	// Index 22 is the last of the 3 + 20 elements.
	EXPECT_EQ(other[22], 5);
}

TEST(Ownership, VectorOfContainersHasNoLeakOrDoubleFree)
{
	qz::Vector<std::vector<int>, 16> v;
	for(int i = 0; i < 50; ++i)
		v.push_back(std::vector<int>(size_t(i + 1), i));
	EXPECT_EQ(v[49].size(), 50u);
	EXPECT_EQ(v[10][10], 10);

	qz::Vector<std::vector<int>, 16> copy(v);
	copy[10][0] = -1;
	EXPECT_EQ(v[10][0], 10);

	qz::Vector<std::vector<int>, 16> assigned;
	assigned.push_back(std::vector<int>(1000, 1));
	assigned = v;
	EXPECT_EQ(assigned.size(), 50u);
	EXPECT_EQ(assigned[0].size(), 1u);

	v.resize(10);
	// Shrinking dropped elements 10 to 49; growing again must create empty vectors there, not
	// revive the old ones.
	v.resize(60);
	EXPECT_TRUE(v[59].empty());
	v.pop_back();
	EXPECT_EQ(v.size(), 59u);

	qz::Vector<std::vector<int>, 16> moved(std::move(copy));
	EXPECT_EQ(moved[10][0], -1);
	// Reading the source after the move is deliberate: it must be left empty.
	EXPECT_EQ(copy.size(), 0u);
	// Leaks and double frees show under ASan.
}

static_assert(std::is_convertible_v<Reference<DerivedCounted>, Reference<Counted>>);
static_assert(!std::is_convertible_v<Reference<Counted>, Reference<DerivedCounted>>);
// The two reference types release storage differently, so an object must not pass from one to the
// other.
static_assert(!std::is_convertible_v<AlignedRef<AlignedThing, 16>, Reference<AlignedThing>>);
static_assert(sizeof(Reference<Counted>) == sizeof(void*) && sizeof(AlignedRef<AlignedThing, 16>) == sizeof(void*));

TEST(Ownership, NameMapNeedsNoDefaultConstructor)
{
	struct NoDefault
	{
		explicit NoDefault(int v_)
		    : v(v_)
		{
		}
		int v;
	};
	// A map that filled new slots by default construction, as std::map's operator[] does, would
	// not compile with this type.
	NameMap<NoDefault> m;
	m.insert("a", NoDefault(1));
	m.insert("a", NoDefault(2));
	EXPECT_EQ(m.getValue("a").v, 2);
	EXPECT_EQ(m.size(), 1u);
}
