#!/usr/bin/perl
# Posts articles to a news server at 127.0.0.1:PORT.
#
#   nntp-post.pl PORT USER PASS GROUP COUNT
#       COUNT small articles to GROUP, logging on first when USER is given.
#       Some body lines begin with "." so that readers must undo the
#       dot-stuffing.
#   nntp-post.pl --files PORT USER PASS LIST
#       The article files named in LIST, one line "PATH<TAB>MESSAGE-ID" each,
#       in that order. A file holds one article as it would go to inews:
#       header lines, an empty line, the body (lines end in LF or CRLF). Each
#       is posted as it is, except that its "Message-ID:" header becomes the
#       one given (replaced, or added when it has none). The logon (USER and
#       PASS) is sent when the server asks for it (480). A post the server
#       refuses ends the run with a non-zero status naming the file.
use strict;
use warnings;
use IO::Socket::INET;

my $files_mode = @ARGV && $ARGV[0] eq '--files';
shift @ARGV if $files_mode;
my ($port, $user, $pass) = @ARGV;
die "usage: $0 PORT USER PASS GROUP COUNT | --files PORT USER PASS LIST\n" unless defined $pass;
my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port, Timeout => 60)
    or die "connect: $!";
$s->autoflush(1);
my $verbose = !$files_mode;

sub reply {
    my $line = <$s>;
    die "no reply\n" unless defined $line;
    print "< $line" if $verbose;
    return $line;
}

sub send_command {
    my ($text) = @_;
    print $s "$text\r\n";
    print "> ", ($text =~ /^AUTHINFO PASS/ ? "AUTHINFO PASS ****" : $text), "\n" if $verbose;
    return reply();
}

sub command {
    my ($text, $want) = @_;
    my $line = send_command($text);
    die "unexpected reply to $text: $line" unless $line =~ /^$want/;
}

sub logon {
    die "the server asks for a logon and no user was given\n" unless $user;
    command("AUTHINFO USER $user", '381');
    command("AUTHINFO PASS $pass", '281');
}

# A command that the server may answer with 480 (logon required) first.
sub command_logged_on {
    my ($text, $want) = @_;
    my $line = send_command($text);
    if ($line =~ /^480/) {
        logon();
        $line = send_command($text);
    }
    die "unexpected reply to $text: $line" unless $line =~ /^$want/;
}

# Sends lines as the data of a POST: CRLF endings, dot-stuffed, ended by ".".
sub send_data {
    my ($lines) = @_;
    my $data = '';
    for my $line (@$lines) {
        $data .= ($line =~ /^\./ ? "." : "") . $line . "\r\n";
    }
    print $s $data, ".\r\n";
}

reply() =~ /^20[01]/ or die "no greeting\n";
command('MODE READER', '20[01]');

if ($files_mode) {
    my $list = $ARGV[3];
    die "usage: $0 --files PORT USER PASS LIST\n" unless defined $list;
    open(my $in, '<', $list) or die "$list: $!\n";
    my $count = 0;
    while (my $entry = <$in>) {
        chomp $entry;
        next if $entry eq '';
        my ($path, $id) = split /\t/, $entry, 2;
        die "$list: no Message-ID for $path\n" unless defined $id && $id =~ /^<[^<>\s]+>$/;
        open(my $art, '<:raw', $path) or die "$path: $!\n";
        my $text = do { local $/; <$art> };
        close $art;
        my @lines = split /\r?\n/, $text, -1;
        pop @lines if @lines && $lines[-1] eq '';    # the file's last line end
        # The header: every line up to the first empty one; continuation
        # lines (starting with white space) belong to the line above.
        my @header;
        my $i = 0;
        my $skipping = 0;
        my $replaced = 0;
        for (; $i < @lines && $lines[$i] ne ''; $i++) {
            my $line = $lines[$i];
            if ($skipping && $line =~ /^[ \t]/) {
                next;
            }
            $skipping = 0;
            if ($line =~ /^Message-ID:/i) {
                $skipping = 1;
                next if $replaced;
                $line = "Message-ID: $id";
                $replaced = 1;
            }
            push @header, $line;
        }
        push @header, "Message-ID: $id" unless $replaced;
        my @body = $i < @lines ? @lines[$i + 1 .. $#lines] : ();
        command_logged_on('POST', '340');
        send_data([@header, '', @body]);
        my $line = reply();
        die "$path ($id) refused: $line" unless $line =~ /^240/;
        $count++;
    }
    print "posted $count articles\n";
    command('QUIT', '205');
    exit 0;
}

my ($group, $count) = @ARGV[3, 4];
die "usage: $0 PORT USER PASS GROUP COUNT\n" unless defined $count;
logon() if $user;
for my $n (1 .. $count) {
    command('POST', '340');
    send_data(
        [
            'From: Vantle Tests <tests@vantle.invalid>',
            "Newsgroups: $group",
            "Subject: Filled article $n of $count",
            "Message-ID: <filled-$n.$$." . time() . "\@vantle.invalid>",
            '',
            "Body of article $n.",
            '.a line that begins with a dot',
            '..two dots',
            '.',
            'last line',
        ]
    );
    my $line = reply();
    die "post $n refused: $line" unless $line =~ /^240/;
}
command('QUIT', '205');
