# Sets the mode of every member of the ar archive ARGV[0] (a .deb:
# debian-binary, control.tar.gz, data.tar.gz) to 100644, in place. Each
# 60-byte member header holds the mode as octal text in its bytes 40-47.
use strict;
use warnings;

my $name = $ARGV[0];
open(my $deb, '+<:raw', $name) or die "$name: $!\n";
my $magic;
read($deb, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$name: not an ar archive\n";
my $at = 8;
my $header;
while (read($deb, $header, 60) == 60) {
    substr($header, 58, 2) eq "`\n" or die "$name: bad member header at $at\n";
    my $size = substr($header, 48, 10) =~ s/ +$//r;
    $size =~ /^[0-9]+$/ or die "$name: bad member size at $at\n";
    seek($deb, $at + 40, 0) or die "$name: $!\n";
    print $deb sprintf('%-8s', '100644') or die "$name: $!\n";
    $at += 60 + $size + $size % 2;
    seek($deb, $at, 0) or die "$name: $!\n";
}
close($deb) or die "$name: $!\n";
