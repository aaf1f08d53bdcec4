// SPDX-License-Identifier: MIT
// The link check of a subsystem: an empty program into which its whole archive is linked.
int main() { return 0; }
