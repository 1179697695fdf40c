-- A small restaurant and hotel: item types, items, rooms, guests and a few open orders.
insert into item_type (item_type_id, type_name) values
    (1, 'Food'), (2, 'Dessert'), (3, 'Coffee & Tea'), (4, 'Beer & Wine');

insert into item (item_id, item_name, item_type_id) values
    (101, 'Nasi Goreng Special', 1), (102, 'Sate Ayam', 1), (103, 'Gado-Gado', 1),
    (201, 'Es Campur', 2), (202, 'Pisang Goreng', 2),
    (301, 'Kopi Tubruk', 3), (302, 'Teh Manis', 3),
    (401, 'Bintang Draught', 4), (402, 'House Red Wine', 4);

insert into room (room_id, room_no) values (1, '101'), (2, '214');
insert into gcard (gcard_id, card_no, guest_name, guest_address, guest_phone) values
    (1, 'G-0042', 'Ms. Putri Lestari', 'Jl. Sunset Road 8, Kuta', '+62 361 555 0101'),
    (2, 'G-0077', 'Mr. John Miller', 'Baker Street 12, London', '+44 20 5550 0199');
insert into salesman (salesman_id, salesman_name) values (1, 'Wayan'), (2, 'Made');

insert into arinv (arinvoice_id, invoice_no, room_id, gcard_id) values
    (1001, 'INV-1001', 1, 1), (1002, 'INV-1002', 2, 2), (1003, 'INV-1003', null, null);

insert into arinv_item (arinvoice_id, seq, item_id, salesman_id, quantity, description,
                        order_printed) values
    (1001, 1, 101, 1, 2, 'extra spicy', null),
    (1001, 2, 301, 1, 2, '', null),
    (1001, 3, 201, 1, 1, 'no ice', 0),
    (1002, 1, 102, 2, 1.5, 'peanut sauce on the side', null),
    (1002, 2, 401, 2, 3, '', null),
    (1003, 1, 103, null, 1, 'take away', null),
    (1003, 2, 302, null, 1, 'less sugar', null);
