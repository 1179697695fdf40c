-- The part of the sales system's database that the print service reads and writes, with the
-- column types the service's contract expects. Each column that the unprinted-lines query
-- names without a table occurs in exactly one of the joined tables. There are no foreign
-- keys, so that tests can hold the orphans a live sales database can (a line whose item is
-- gone, an invoice without a room or guest card).

create table room (
    room_id integer primary key,
    room_no varchar(20)
);

create table gcard (
    gcard_id integer primary key,
    card_no varchar(10),
    guest_name varchar(50),
    guest_address varchar(100),
    guest_phone varchar(50)
);

create table salesman (
    salesman_id integer primary key,
    salesman_name varchar(50)
);

create table item_type (
    item_type_id integer primary key,
    type_name varchar(50) not null
);

create table item (
    item_id integer primary key,
    item_name varchar(100),
    item_type_id integer
);

create table arinv (
    arinvoice_id integer primary key,
    invoice_no varchar(20),
    room_id integer,
    gcard_id integer
);

create table arinv_item (
    arinvoice_id integer not null,
    seq smallint not null,
    item_id integer,
    salesman_id integer,
    quantity double precision,
    description varchar(100),
    order_printed integer,
    primary key (arinvoice_id, seq)
);
