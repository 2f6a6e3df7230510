#pragma once

// The two switches of one target language. A record made without explicit
// values asks for dubbing and no captions.
struct LanguageTarget {
	bool dubbing = true;
	bool captions = false;

	bool operator==(const LanguageTarget &other) const
	{
		return dubbing == other.dubbing && captions == other.captions;
	}
};
