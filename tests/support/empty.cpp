// Keeps the support library non-empty before any fixture exists.
namespace dorvak_test_support_anchor {
int Anchor = 0;
}
